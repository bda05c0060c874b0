// Tests of cOptionParser's memory reports: the global allocation functions are replaced so that a
// death-test child can make one allocation fail, and the child's stdout is compared flush by flush.
#include "cOptionParser.h"
#include "commandLine.h"
#include "support/failing_allocator.h"
#include "support/stdout_flushes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string expectedStdout;

std::string escaped(const std::vector<std::string>& flushes) {
    std::string out;
    for (const std::string& text : flushes) {
        out += '"';
        for (const char c : text) {
            out += c == '\n'   ? std::string("\\n")
                   : c == '\t' ? std::string("\\t")
                               : std::string(1, c);
        }
        out += "\" ";
    }
    return out;
}

// Runs at the child's exit, before the exit flushes stdout: so it sees only what the parser
// flushed itself, which must be the expected text with a flush after every newline. A mismatch
// turns the expected exit status 0 into 1.
void compareFlushedStdout() {
    const std::vector<std::string> expected = cutAfterNewlines(expectedStdout);
    if (recordedStdoutFlushes() != expected) {
        std::fprintf(stderr, "flushed  %s\nexpected %s\n", escaped(recordedStdoutFlushes()).c_str(),
                     escaped(expected).c_str());
        _exit(1);
    }
}

// In the death-test child: stdout's flushes are checked against expected at exit.
void expectStdoutAtExit(const std::string& expected) {
    if (recordStdoutFlushes() == nullptr) {
        _exit(2);
    }
    expectedStdout = expected;
    std::atexit(compareFlushedStdout);
}

const std::string initialReport = "\nOPTIONS ERROR : Failed allocating memory\nExiting.\n";

std::string growthReport(const std::string& line) {
    return "\nOPTIONS ERROR : Failed allocating extra memory \n" + line + "\nExiting.\n\n";
}

const std::span<const char* const> taskUsage = usageLines();

const char* const tenNames[] = {"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9"};

using testing::ExitedWithCode;

// The seven arrays are made at construction; any of them failing is reported.
TEST(OptionParserMemoryDeathTest, ConstructionReportsAndExits) {
    for (int allowed = 0; allowed < 7; ++allowed) {
        SCOPED_TRACE(allowed);
        EXPECT_EXIT(
            {
                expectStdoutAtExit(initialReport);
                failAllocationAfter(allowed);
                cOptionParser parser;
            },
            ExitedWithCode(0), "");
    }
}

// With the task's lines the list doubles at the fourth and at the seventh line.
TEST(OptionParserMemoryDeathTest, UsageGrowthReportsTheLine) {
    const std::pair<int, const char*> growths[] = {{3, "\"-d    --db\t\tdatabase path\""},
                                                   {6, "\"Flags:\n\""}};
    for (const auto& [added, shown] : growths) {
        SCOPED_TRACE(added);
        EXPECT_EXIT(
            {
                expectStdoutAtExit(
                    growthReport(std::string("While adding the usage/help  : ") + shown));
                cOptionParser parser;
                for (int i = 0; i < added; ++i) {
                    parser.addUsageLine(taskUsage[i]);
                }
                failAllocationAfter(0);
                parser.addUsageLine(taskUsage[added]);
            },
            ExitedWithCode(0), "");
    }
}

// Any of the three arrays failing fails the doubling, for either definition.
TEST(OptionParserMemoryDeathTest, LongNameGrowthReportsTheName) {
    for (const int allowed : {0, 2}) {
        SCOPED_TRACE(allowed);
        EXPECT_EXIT(
            {
                expectStdoutAtExit(growthReport("While adding the option : \"eleventh\""));
                cOptionParser parser;
                for (const char* name : tenNames) {
                    parser.defineFlag(name);
                }
                failAllocationAfter(allowed);
                parser.defineFlag("eleventh");
            },
            ExitedWithCode(0), "");
    }
    EXPECT_EXIT(
        {
            expectStdoutAtExit(growthReport("While adding the option : \"eleventh\""));
            cOptionParser parser;
            for (const char* name : tenNames) {
                parser.defineFlag(name);
            }
            failAllocationAfter(0);
            parser.defineOption("eleventh", 'x');
        },
        ExitedWithCode(0), "");
}

// Long-only flags first, so that the eleventh char meets a long-name table with room.
TEST(OptionParserMemoryDeathTest, CharGrowthReportsTheChar) {
    EXPECT_EXIT(
        {
            expectStdoutAtExit(growthReport("While adding the option: \"k\""));
            cOptionParser parser;
            for (const char* name : {"l0", "l1", "l2", "l3", "l4"}) {
                parser.defineFlag(name);
            }
            for (int i = 0; i < 10; ++i) {
                parser.defineOption(tenNames[i], static_cast<char>('a' + i));
            }
            failAllocationAfter(0);
            parser.defineFlag("kilo", 'k');
        },
        ExitedWithCode(0), "");
}

// Without its value store, or without room for a value, the parser reports as at construction.
TEST(OptionParserMemoryDeathTest, ValueMemoryReportsAndExits) {
    static char program[] = "kelvo", option[] = "--db", value[] = "x";
    static char* argv[] = {program, option, value, nullptr};
    EXPECT_EXIT(
        {
            expectStdoutAtExit(initialReport);
            cOptionParser parser;
            parser.defineOption("db", 'd');
            failAllocationAfter(0);
            parser.scanArguments(3, argv);
        },
        ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            expectStdoutAtExit(initialReport);
            cOptionParser parser;
            parser.defineOption("db", 'd');
            static_cast<void>(parser.optionValue("db"));
            failAllocationAfter(0);
            parser.scanArguments(3, argv);
        },
        ExitedWithCode(0), "");
}

// Adds entries 1 to last with add(n), every entry not in `growing` with its first allocation
// failing: such an entry that allocates ends the child with the parser's report and exit 0. Runs
// in a death-test child, which exits with 7 when only the growing entries could allocate. That
// they do allocate, the growth reports show.
template <typename Add>
[[noreturn]] void allocatesOnlyWhenGrowing(int last, std::initializer_list<int> growing, Add add) {
    for (int n = 1; n <= last; ++n) {
        const bool grows = std::find(growing.begin(), growing.end(), n) != growing.end();
        failAllocationAfter(grows ? -1 : 0);
        add(n);
        if (!grows && !allocationFailurePending()) {
            std::_Exit(4);
        }
    }
    std::_Exit(7);
}

std::vector<std::string> numbered(const char* stem, int count) {
    std::vector<std::string> texts;
    for (int i = 1; i <= count; ++i) {
        texts.push_back(stem + std::to_string(i));
    }
    return texts;
}

// The usage list doubles, 3 to 6 to 12 to 24 lines: only the 4th, 7th, 13th and 25th line allocate.
TEST(OptionParserMemoryDeathTest, UsageListDoubles) {
    const std::vector<std::string> lines = numbered("line ", 25);
    EXPECT_EXIT(
        {
            cOptionParser parser;
            allocatesOnlyWhenGrowing(25, {4, 7, 13, 25},
                                     [&](int n) { parser.addUsageLine(lines[n - 1].c_str()); });
        },
        ExitedWithCode(7), "");
    EXPECT_EXIT(
        {
            expectStdoutAtExit(growthReport("While adding the usage/help  : \"line 13\""));
            cOptionParser parser;
            for (int n = 1; n < 13; ++n) {
                parser.addUsageLine(lines[n - 1].c_str());
            }
            failAllocationAfter(0);
            parser.addUsageLine(lines[12].c_str());
        },
        ExitedWithCode(0), "");
}

// The long-name table doubles, 10 to 20 to 40 entries.
TEST(OptionParserMemoryDeathTest, LongNameTableDoubles) {
    const std::vector<std::string> names = numbered("name", 41);
    EXPECT_EXIT(
        {
            cOptionParser parser;
            allocatesOnlyWhenGrowing(41, {11, 21, 41},
                                     [&](int n) { parser.defineFlag(names[n - 1].c_str()); });
        },
        ExitedWithCode(7), "");
    for (const int failing : {21, 41}) {
        SCOPED_TRACE(failing);
        EXPECT_EXIT(
            {
                expectStdoutAtExit(
                    growthReport("While adding the option : \"" + names[failing - 1] + "\""));
                cOptionParser parser;
                for (int n = 1; n < failing; ++n) {
                    parser.defineFlag(names[n - 1].c_str());
                }
                failAllocationAfter(0);
                parser.defineFlag(names[failing - 1].c_str());
            },
            ExitedWithCode(0), "");
    }
}

// The char table doubles, 10 to 20 to 40 entries. Five long-only flags come first, so that the
// long-name table grows at other definitions (the 6th, 16th and 36th char).
TEST(OptionParserMemoryDeathTest, CharTableDoubles) {
    const std::vector<std::string> names = numbered("name", 46);
    const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmno";
    const auto define = [&](cOptionParser& parser, int n) {
        if (n <= 5) {
            parser.defineFlag(names[n - 1].c_str());
        } else {
            parser.defineOption(names[n - 1].c_str(), chars[static_cast<std::size_t>(n - 6)]);
        }
    };
    EXPECT_EXIT(
        {
            cOptionParser parser;
            allocatesOnlyWhenGrowing(46, {11, 16, 21, 26, 41, 46},
                                     [&](int n) { define(parser, n); });
        },
        ExitedWithCode(7), "");
    for (const int failing : {26, 46}) {
        SCOPED_TRACE(failing);
        EXPECT_EXIT(
            {
                expectStdoutAtExit(growthReport(std::string("While adding the option: \"") +
                                                chars[static_cast<std::size_t>(failing - 6)] +
                                                "\""));
                cOptionParser parser;
                for (int n = 1; n < failing; ++n) {
                    define(parser, n);
                }
                failAllocationAfter(0);
                define(parser, failing);
            },
            ExitedWithCode(0), "");
    }
}

}  // namespace
