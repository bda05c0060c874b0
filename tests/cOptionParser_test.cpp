// Tests of cOptionParser: definitions, table growth, argument scanning, lookups and the usage text.
#include "cOptionParser.h"
#include "commandLine.h"
#include "support/stdout_flushes.h"
#include "support/usage_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <iomanip>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// An argument vector that owns its texts; element 0 is the program name. Past the count lies an
// option where a null would be, so that a scan reading beyond the count shows.
class Arguments {
public:
    // The pointers are taken only after the program name and the trailing option are in place.
    // Inserting can move the strings, and a short string keeps its characters inside the object,
    // so pointers taken earlier would dangle.
    explicit Arguments(std::vector<std::string> args, std::string program = "kelvo")
        : texts_(std::move(args)) {
        texts_.insert(texts_.begin(), std::move(program));
        texts_.push_back("--toggle");
        for (auto& text : texts_) {
            pointers_.push_back(text.data());
        }
    }
    // One less than the texts held: {"-d", "x"} is stored as kelvo, -d, x, --toggle, and the count
    // is 3.
    int count() const { return static_cast<int>(texts_.size()) - 1; }
    // The pointers lead to writable characters in this object, so it must outlive the scan.
    // ValueIsTheParsersOwnCopy writes through them.
    char** vector() { return pointers_.data(); }

private:
    // Must not change once pointers_ is filled, since those pointers lead into these strings.
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

// The task's own declaration: its usage lines, then db/d, agent/a, help/h, enable, disable and
// toggle.
void defineTaskOptions(cOptionParser& parser) {
    declareCommandLine(parser);
}

// Turns null into nullopt, so an option that was not given stays distinct from one given with
// nothing after its =. Wrapping the text in a string also makes the comparison one of contents,
// where comparing two char pointers would compare addresses.
std::optional<std::string> valueOf(const char* value) {
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// One command line and what the parser must answer after scanning it. An empty optional means the
// option was not given.
struct ScanCase {
    const char* label;
    std::vector<std::string> args;
    std::optional<std::string> db;
    std::optional<std::string> agent;
    // The flags default to false and come last, so a row can stop at its last true flag; most rows
    // leave them all out.
    bool help = false;
    bool enable = false;
    bool disable = false;
    bool toggle = false;
};

// Names the case by its label and its arguments, each quoted.
void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.label << ':';
    for (const auto& arg : c.args) {
        *os << ' ' << std::quoted(arg);
    }
}

// In -enable, e and n are no defined chars and are passed over, then a takes the rest of the
// cluster, ble, as its value. In -help, h sets the flag and e, l and p are passed over. For -d,
// blanks and = signs are dropped only from the front of the attached text: " = =x y" becomes "x
// y", with its inner blank kept.
const std::vector<ScanCase> scanCases = {
    {"short option, value next", {"-d", "x"}, "x", {}},
    {"long option, value next", {"--db", "x"}, "x", {}},
    {"long option with =", {"--db=x"}, "x", {}},
    {"attached value", {"-dx"}, "x", {}},
    {"attached after =", {"-d=x"}, "x", {}},
    {"attached after = and blank", {"-d= x"}, "x", {}},
    {"attached after blanks and =", {"-d = =x y"}, "x y", {}},
    {"long = empty value", {"--db="}, "", {}},
    {"short = empty value", {"-d="}, "", {}},
    {"value keeps later =", {"--db=x=y"}, "x=y", {}},
    {"flag then option in cluster", {"-hd", "x"}, "x", {}, true},
    {"option swallows rest of cluster", {"-dh", "x"}, "h", {}},
    {"cluster of an undefined word", {"-enable"}, {}, "ble"},
    {"cluster spelling help", {"-help"}, {}, {}, true},
    {"no long name h", {"--h"}, {}, {}},
    {"flag ignores = value", {"--help=no"}, {}, {}, true},
    {"prefix of a name with =", {"--he=x"}, {}, {}},
    {"longer than a name with =", {"--dbx=x"}, {}, {}},
    {"prefix of a name", {"--hel"}, {}, {}},
    {"all long-only flags", {"--enable", "--disable", "--toggle"}, {}, {}, false, true, true, true},
    {"option last, no value", {"-d"}, {}, {}},
    {"long option last, no value", {"--db"}, {}, {}},
    {"trailing option keeps value", {"-d", "x", "-d"}, "x", {}},
    {"trailing long option keeps value", {"--db", "x", "--db"}, "x", {}},
    {"last store wins", {"-d", "x", "--db", "y"}, "y", {}},
    {"value taken whatever it holds", {"--db", "--agent", "y"}, "--agent", {}},
    {"short value taken whatever it holds", {"-d", "-a", "y"}, "-a", {}},
    {"empty argument as value", {"-a", "", "-d", "x"}, "x", ""},
    {"case matters", {"--DB", "x"}, {}, {}},
    {"lone dash", {"-"}, {}, {}},
    {"lone double dash", {"--"}, {}, {}},
    {"triple dash", {"---x"}, {}, {}},
    {"plain word", {"x"}, {}, {}},
    {"double dash is no end mark", {"--", "--help"}, {}, {}, true},
    {"= first in long form", {"--=db", "x"}, {}, {}},
    {"both options", {"--agent=Nightly Report", "-d", "apps/x.db"}, "apps/x.db", "Nightly Report"},
};

// Holds no state of its own: each case builds a fresh parser, so no value can carry over from one
// row to the next.
class ScanTest : public testing::TestWithParam<ScanCase> {};

// Each row is checked against every task option, not just the one it is about, so a value stored
// under the wrong name fails too.
TEST_P(ScanTest, AnswersByBothSpellings) {
    const ScanCase& c = GetParam();
    cOptionParser parser;
    defineTaskOptions(parser);
    Arguments args(c.args);
    parser.scanArguments(args.count(), args.vector());

    // Each row has at least one argument, so this holds even where the scan recognises nothing, as
    // with a lone dash.
    EXPECT_TRUE(parser.hasArguments());
    EXPECT_EQ(valueOf(parser.optionValue("db")), c.db);
    // Both sides are char pointers, so this compares addresses: the two spellings must answer from
    // the same stored value, or both answer null. Equal text in two separate copies would fail.
    EXPECT_EQ(parser.optionValue('d'), parser.optionValue("db"));
    EXPECT_EQ(valueOf(parser.optionValue("agent")), c.agent);
    EXPECT_EQ(parser.optionValue('a'), parser.optionValue("agent"));
    EXPECT_EQ(parser.isFlagSet("help"), c.help);
    EXPECT_EQ(parser.isFlagSet('h'), c.help);
    EXPECT_EQ(parser.isFlagSet("enable"), c.enable);
    EXPECT_EQ(parser.isFlagSet("disable"), c.disable);
    EXPECT_EQ(parser.isFlagSet("toggle"), c.toggle);
    // A flag that was given is stored as the text true, so the value lookup answers for it as
    // well. With --help=no the text after the = is dropped and the value is still true.
    EXPECT_EQ(valueOf(parser.optionValue("help")),
              c.help ? std::optional<std::string>("true") : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(TaskOptions, ScanTest, testing::ValuesIn(scanCases),
                         [](const testing::TestParamInfo<ScanCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // the names must be unique. "short option, value next" becomes
                             // short_option__value_next, so two labels differing only in
                             // punctuation would collide.
                             std::string name;
                             for (const char* p = info.param.label; *p; ++p) {
                                 // The cast matters where char is signed: passing isalnum a
                                 // negative value is undefined.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST(OptionParser, NothingAfterTheProgramNameIsNoArguments) {
    cOptionParser parser;
    defineTaskOptions(parser);
    EXPECT_FALSE(parser.hasArguments());
    EXPECT_EQ(parser.optionValue("db"), nullptr);  // lookups before the scan answer not given

    Arguments args({});
    // The count is 1 here, yet --toggle lies right behind it in the vector; it must not make
    // hasArguments true.
    parser.scanArguments(args.count(), args.vector());
    EXPECT_FALSE(parser.hasArguments());
    EXPECT_EQ(parser.optionValue('d'), nullptr);
    EXPECT_FALSE(parser.isFlagSet("help"));
}

TEST(OptionParser, ProgramNameIsNeverScanned) {
    for (const char* program : {"--db", "-d", "--help", "-h"}) {
        SCOPED_TRACE(program);
        cOptionParser parser;
        defineTaskOptions(parser);
        // The x is there to be taken: if element 0 were scanned, --db or -d would store it as the
        // value.
        Arguments args({"x"}, program);
        parser.scanArguments(args.count(), args.vector());
        EXPECT_EQ(parser.optionValue("db"), nullptr);
        EXPECT_FALSE(parser.isFlagSet("help"));
    }
}

// One definition call as data. The flag member and the char together choose which of the parser's
// define calls is made.
struct Definition {
    const char* name;
    char optionChar;  // '\0': the long name alone
    bool flag;
};

// A parser set-up of its own, the arguments to scan and the values expected afterwards. Only the
// names listed in values are checked.
struct OwnDefinitionsCase {
    const char* label;
    std::vector<Definition> definitions;
    std::vector<std::string> args;
    std::vector<std::pair<const char*, std::optional<std::string>>> values;  // by long name
};

// Definitions other than the task's, for rules its own never meet.
TEST(OptionParser, ScansWithOtherDefinitions) {
    // In "-0 x -1y" the x is left over as a plain word, because char 0 does not wait for it, and
    // the attached y goes to option one. In the quiet and db row, db has the second value index
    // but the first char entry, so a scan using the char's position as the value index would store
    // x under quiet.
    const OwnDefinitionsCase cases[] = {
        // Only an '=' after the name's first character ends the name.
        {"leading = is part of the name",
         {{"=eq", 'q', false}, {"=on", '\0', true}},
         {"--=eq", "v", "--=on"},
         {{"=eq", "v"}, {"=on", "true"}}},
        // '0' is the scan's "no value pending".
        {"char 0 takes no next argument",
         {{"zero", '0', false}, {"one", '1', false}},
         {"-0", "x", "-1y"},
         {{"zero", std::nullopt}, {"one", "y"}}},
        {"char 0 keeps an attached value", {{"zero", '0', false}}, {"-0=x"}, {{"zero", "x"}}},
        // A long-only flag takes a value index but no char entry.
        {"long-only flag before a char option",
         {{"quiet", '\0', true}, {"db", 'd', false}},
         {"-d", "x", "--quiet"},
         {{"db", "x"}, {"quiet", "true"}}},
        {"the dash opening a cluster is none of its chars",
         {{"dash", '-', true}, {"x", 'x', true}},
         {"-x"},
         {{"x", "true"}, {"dash", std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        cOptionParser parser;
        // All definitions go in before the scan, in the row's order, because that order settles
        // the indices the cases are about.
        for (const Definition& d : c.definitions) {
            if (!d.flag) {
                parser.defineOption(d.name, d.optionChar);
            } else if (d.optionChar != '\0') {
                // A flag without a char goes through the one-argument call below, so '\0' is never
                // handed to the parser as a char.
                parser.defineFlag(d.name, d.optionChar);
            } else {
                parser.defineFlag(d.name);
            }
        }
        Arguments args(c.args);
        parser.scanArguments(args.count(), args.vector());
        for (const auto& [name, value] : c.values) {
            EXPECT_EQ(valueOf(parser.optionValue(name)), value) << name;
        }
    }
}

TEST(OptionParser, FlagTestTakesTheWholeText) {
    cOptionParser parser;
    defineTaskOptions(parser);
    // Both are options that take a value, not flags. The flag test looks at the stored text alone,
    // so db counts as set with exactly true, while trueish only begins with it and does not.
    Arguments args({"--db", "true", "--agent", "trueish"});
    parser.scanArguments(args.count(), args.vector());
    EXPECT_TRUE(parser.isFlagSet("db"));
    EXPECT_TRUE(parser.isFlagSet('d'));
    EXPECT_FALSE(parser.isFlagSet("agent"));
    EXPECT_FALSE(parser.isFlagSet('a'));
    // Names and chars without a definition answer false, and the value lookup answers null,
    // instead of failing.
    EXPECT_FALSE(parser.isFlagSet("undefined"));
    EXPECT_FALSE(parser.isFlagSet('z'));
    EXPECT_EQ(parser.optionValue("undefined"), nullptr);
}

TEST(OptionParser, LongOnlyFlagHasNoChar) {
    cOptionParser parser;
    defineTaskOptions(parser);
    // Both arguments are clusters of one char that no definition carries. They must not be matched
    // against the first letter of enable or toggle.
    Arguments args({"-e", "-t"});
    parser.scanArguments(args.count(), args.vector());
    EXPECT_FALSE(parser.isFlagSet("enable"));
    EXPECT_FALSE(parser.isFlagSet("toggle"));
    EXPECT_FALSE(parser.isFlagSet('e'));
}

TEST(OptionParser, NothingDefinedStoresNothing) {
    cOptionParser parser;
    // Looks up a value while no definition exists, before the scan as well as after it.
    EXPECT_EQ(parser.optionValue("db"), nullptr);
    Arguments args({"--db", "x", "-h"});
    parser.scanArguments(args.count(), args.vector());
    // This depends on the argument count, not on whether an argument matched a definition.
    EXPECT_TRUE(parser.hasArguments());
    EXPECT_EQ(parser.optionValue("db"), nullptr);
    EXPECT_EQ(parser.optionValue('d'), nullptr);
    EXPECT_FALSE(parser.isFlagSet('h'));
}

TEST(OptionParser, DuplicateDefinitionsUseTheFirst) {
    cOptionParser parser;
    parser.defineOption("db", 'd');
    parser.defineFlag("db", 'd');
    parser.defineFlag("help", 'h');
    parser.defineOption("help", 'h');
    // The first definitions make db an option and help a flag. So --db takes x, -h leaves y alone,
    // and =z is ignored. If the second definition of help were used, its value would end up as z
    // and the flag tests below would fail.
    Arguments args({"--db", "x", "-h", "y", "--help=z"});
    parser.scanArguments(args.count(), args.vector());
    EXPECT_STREQ(parser.optionValue("db"), "x");
    EXPECT_STREQ(parser.optionValue('d'), "x");
    EXPECT_TRUE(parser.isFlagSet("help"));
    EXPECT_TRUE(parser.isFlagSet('h'));
}

// Past ten names and chars both tables double; each spelling keeps its own slot.
TEST(OptionParser, GrownTablesKeepValueIndices) {
    const std::vector<std::string> names = {"n0", "n1", "n2", "n3",  "n4",  "n5", "n6",
                                            "n7", "n8", "n9", "n10", "n11", "n12"};
    cOptionParser parser;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The thirteen options get the chars A to M, so n0 is A and n12 is M. The flag defined
        // after them gets z and is the fourteenth entry in both tables.
        parser.defineOption(names[i].c_str(), static_cast<char>('A' + i));
    }
    parser.defineFlag("last", 'z');
    std::vector<std::string> list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Even entries are given by name and odd ones by char, as in --n0 v0 -B v1 --n2 v2, so
        // storing goes through both grown tables.
        if (i % 2 == 0) {
            list.push_back("--" + names[i]);
        } else {
            list.push_back(std::string("-") + static_cast<char>('A' + i));
        }
        list.push_back(std::string("v").append(std::to_string(i)));
    }
    list.push_back("-z");
    Arguments args(list);
    parser.scanArguments(args.count(), args.vector());
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(valueOf(parser.optionValue(names[i].c_str())),
                  std::string("v").append(std::to_string(i)));
        // Compares addresses, so name and char must still lead to one slot after the tables have
        // grown.
        EXPECT_EQ(parser.optionValue(static_cast<char>('A' + i)),
                  parser.optionValue(names[i].c_str()));
    }
    EXPECT_TRUE(parser.isFlagSet("last"));
}

// The store is sized at its first use; a later definition must stay out of it.
TEST(OptionParser, DefinitionAfterFirstLookupIsNeverGiven) {
    cOptionParser parser;
    parser.defineOption("db", 'd');
    // This lookup is the first use: it fixes the store's size while db is the only definition.
    EXPECT_EQ(parser.optionValue("db"), nullptr);
    parser.defineOption("late", 'l');
    parser.defineFlag("later", 'L');
    // The late options come in every form: long, char, attached value and flag. The closing -d y
    // shows that the scan goes on past them and still stores for db.
    Arguments args({"--late", "x", "-L", "--later", "-lx", "-d", "y"});
    parser.scanArguments(args.count(), args.vector());
    EXPECT_EQ(parser.optionValue("late"), nullptr);
    EXPECT_EQ(parser.optionValue('l'), nullptr);
    EXPECT_FALSE(parser.isFlagSet("later"));
    EXPECT_STREQ(parser.optionValue("db"), "y");
}

TEST(OptionParser, ValueIsTheParsersOwnCopy) {
    cOptionParser parser;
    defineTaskOptions(parser);
    Arguments args({"-d", "x", "--agent=y"});
    parser.scanArguments(args.count(), args.vector());
    // Element 2 is the x after -d. Element 3 is --agent=y, where the y stands at index 8, behind
    // the eight characters of --agent=. Values that pointed into the vector would now read X and
    // Y.
    args.vector()[2][0] = 'X';
    args.vector()[3][8] = 'Y';
    EXPECT_STREQ(parser.optionValue("db"), "x");
    EXPECT_STREQ(parser.optionValue("agent"), "y");
}

TEST(OptionParser, LaterStoreReplacesValue) {
    cOptionParser parser;
    defineTaskOptions(parser);
    // The second value is far shorter than the first, so a leftover tail or a missing terminator
    // would show.
    Arguments args({"-d", std::string(1000, 'p'), "--db=short"});
    parser.scanArguments(args.count(), args.vector());
    EXPECT_STREQ(parser.optionValue("db"), "short");
}

// Takes the parser by reference because showUsage changes it: its lines are written once, and a
// second call writes nothing. Each capture must be ended before another can start.
std::string usageOutput(cOptionParser& parser) {
    testing::internal::CaptureStdout();
    parser.showUsage();
    return testing::internal::GetCapturedStdout();
}

TEST(OptionParserUsage, WritesLinesOnce) {
    cOptionParser parser;
    defineTaskOptions(parser);
    EXPECT_EQ(usageOutput(parser), usageText);
    // Not even the surrounding empty lines are written again.
    EXPECT_EQ(usageOutput(parser), "");
}

TEST(OptionParserUsage, GrowsPastTwelveLines) {
    const std::vector<std::string> lines = {"l0", "l1", "l2", "l3",  "l4",  "l5", "l6",
                                            "l7", "l8", "l9", "l10", "l11", "l12"};
    cOptionParser parser;
    // Starts with the newline the usage text opens with. Its size of 1 then marks the first line,
    // which gets no indent; each later line gets two blanks, giving "\nl0\n  l1\n" and so on.
    std::string expected = "\n";
    for (const auto& line : lines) {
        parser.addUsageLine(line.c_str());
        expected += (expected.size() > 1 ? "  " : "") + line + "\n";
    }
    EXPECT_EQ(usageOutput(parser), expected + "\n");
}

TEST(OptionParserUsage, FlushesAfterEveryNewline) {
    cOptionParser parser;
    defineTaskOptions(parser);
    // Compares the sequence of flushed pieces; WritesLinesOnce checks the joined text.
    EXPECT_EQ(stdoutFlushesOf([&] { parser.showUsage(); }), cutAfterNewlines(usageText));
}

TEST(OptionParserUsage, NoLinesWritesTwoEmptyLines) {
    cOptionParser parser;
    // The opening and the closing newline do not depend on there being any lines, and the second
    // call shows that they too are written only once.
    EXPECT_EQ(usageOutput(parser), "\n\n");
    EXPECT_EQ(usageOutput(parser), "");
}

}  // namespace
