// notesdb, run as a program: each command's output, and each error's one line, exit 1 and
// untouched files.
#include "nnotes/admin.h"
#include "notes_runtime.h"
#include "support/files.h"
#include "support/kelvo_run.h"
#include "support/run_process.h"
#include "support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

// Records a signer as if the password file had named it: notesdb shows what is stored.
void storeSigner(const std::string& db, nnNoteId id, const std::string& signer) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open(db.c_str(), &raw);
    // The guard takes the connection before the result is checked, because sqlite3_open can hand
    // out a connection that needs closing even when it fails.
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> conn(raw, sqlite3_close);
    ASSERT_EQ(opened, SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // A failed ASSERT leaves this function alone; the test that called it runs on.
    ASSERT_EQ(sqlite3_prepare_v2(raw, "UPDATE notes SET signer = ? WHERE id = ?", -1, &stmt,
                                 nullptr),
              SQLITE_OK);
    // Declared after conn, so it is destroyed first. The order matters: sqlite3_close refuses a
    // connection that still has an unfinalized statement.
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> update(stmt, sqlite3_finalize);
    // Binding with a length lets control bytes through unchanged, and SQLITE_TRANSIENT makes
    // SQLite take its own copy.
    sqlite3_bind_text(stmt, 1, signer.data(), static_cast<int>(signer.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 2, id);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    // An UPDATE that matches no row ends in SQLITE_DONE as well, so the count is what proves that
    // the id exists.
    EXPECT_EQ(sqlite3_changes(raw), 1);
}

// Commands run in a child process, while some tests reach the same file through the admin API or
// the runtime in this one. They meet through the data directory: the child resolves "s.db" against
// NNOTES_DATA, and db is the full path of that same file.
class NotesdbTest : public RuntimeTest {
protected:
    RunResult notesdb(std::vector<std::string> args) const {
        // args is a copy, so the program's path can go in front without changing the caller's
        // list.
        args.insert(args.begin(), builtProgram("notesdb"));
        RunOptions options;
        options.env["NNOTES_DATA"] = dir.path().string();
        // Values set in the environment of the test run would otherwise reach the program.
        options.unsetEnv = {"NNOTES_FAULTS", "NNOTES_TRACE", "NNOTES_LOG"};
        return runProcess(args, options);
    }
    // Runs a command that must succeed and answers its output lines.
    Lines ok(const std::vector<std::string>& args) const {
        // These checks do not stop the test, and the lines are returned even after a failure.
        // Callers that index into them check the size first.
        const RunResult r = notesdb(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return splitLines(r.out);
    }

    std::string db = dir.file("s.db");
};

// An agent added without options gets the trigger "1" and empty flags. An "E" anywhere in the
// flags makes it enabled, as "ZE" shows. Options may stand before the name, and "--" ends them, so
// "-dash" is taken as a name.
TEST_F(NotesdbTest, AgentsListsEachAgentsTriggerFlagsAndState) {
    ok({"create", "s.db"});
    ok({"add-agent", "s.db", "Nightly Report|nightly"});
    ok({"add-agent", "s.db", "On", "--flags", "ZE", "--trigger", "2"});
    ok({"add-agent", "s.db", "--no-trigger", "Bare", "--no-flags", "--no-info"});
    ok({"add-agent", "s.db", "--", "-dash"});
    EXPECT_EQ(ok({"agents", db}),
              (Lines{"Nightly Report|nightly\t1\t\tdisabled", "On\t2\tZE\tenabled",
                     "Bare\t\t\tdisabled", "-dash\t1\t\tdisabled"}));
    // With trigger, flags and info all left out, the agent has no items, not items with empty
    // values.
    const Lines bare = ok({"items", "s.db", "Bare"});
    EXPECT_EQ(bare, Lines{});
}

TEST_F(NotesdbTest, ItemsShowTypesAndEscapedValues) {
    ok({"create", "s.db"});
    ok({"add-agent", "s.db", "A", "--flags", "E"});
    // The lower-case "a" finds agent "A". Setting an item that exists replaces its value in place:
    // $AssistFlags stays second in the list below, while new items go to the end.
    ok({"set-item", "s.db", "a", "$AssistFlags", "--text", "x\ty\\z\r\n"});
    ok({"set-item", "s.db", "A", "List", "--text-list", "one;two"});
    ok({"set-item", "s.db", "A", "Count", "--number", "2.5"});
    ok({"set-item", "s.db", "A", "$AssistInfo", "--delete"});
    // The length 3 keeps the part after the NUL, which a string built from the bare literal would
    // lose.
    nnotes::admin::setItem(db, "A", {"Zero", nnTypeText, std::string("a\0b", 3), 0});
    EXPECT_EQ(ok({"items", "s.db", "A"}),
              (Lines{"$AssistTrigger\t0x0500\t1", "$AssistFlags\t0x0500\tx\\ty\\\\z\\r\\n",
                     "List\t0x0B01\tone;two", "Count\t0x0B02\t2.5", "Zero\t0x0500\ta\\0b"}));
}

TEST_F(NotesdbTest, SetModeShowAndPopulate) {
    ok({"create", "s.db"});
    // 65535 is the largest value that the 16-bit mode holds; the error cases below try 65536. The
    // mode is read back through the runtime, so the check is on what was stored.
    ok({"set-mode", "s.db", "65535"});
    nnDbHandle handle = 0;
    ASSERT_EQ(nnDbOpen(db.c_str(), &handle), 0);
    std::uint16_t mode = 0;
    EXPECT_EQ(nnDbMode(handle, &mode), 0);
    EXPECT_EQ(mode, 65535);
    nnDbClose(handle);

    ok({"add-agent", "s.db", "Nightly|n"});
    ok({"set-item", "s.db", "n", "$AssistFlags", "--text", "E"});
    // The version is 2 after the adding and one change. Neither command signs the note, so both
    // signing fields are empty.
    EXPECT_EQ(ok({"show", "s.db", "N"}), (Lines{"id\t1", "class\t512", "name\tNightly|n",
                                                "version\t2", "signer\t", "signed-at\t"}));

    // The new agents come after the existing one and are numbered from 1 on their own.
    ok({"populate", "s.db", "3", "2"});
    EXPECT_EQ(ok({"agents", "s.db"}), (Lines{"Nightly|n\t1\tE\tenabled", "Agent 1\t1\t\tdisabled",
                                             "Agent 2\t1\t\tdisabled", "Agent 3\t1\t\tdisabled"}));
}

// Whatever agents prints (before escaping) names the agent again, as do its title and aliases.
TEST_F(NotesdbTest, AnAgentIsNamedByItsStoredNameTitleOrAlias) {
    ok({"create", "s.db"});
    ok({"add-agent", "s.db", "Nightly Report|nightly|nr", "--flags", "AB"});
    ok({"add-agent", "s.db", "Other"});
    // The full stored name, the title alone and each alias have to find the same agent, whatever
    // the case of the letters.
    for (const std::string name : {"Nightly Report|nightly|nr", "NIGHTLY REPORT|Nightly|NR",
                                   "Nightly Report", "nightly", "NR"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ok({"items", "s.db", name}),
                  (Lines{"$AssistTrigger\t0x0500\t1", "$AssistFlags\t0x0500\tAB",
                         "$AssistInfo\t0x0500\t"}));
        const Lines shown = ok({"show", "s.db", name});
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown[0], "id\t1");
    }
    ok({"set-item", "s.db", "Nightly Report|nightly|nr", "$AssistFlags", "--text", "E"});
    EXPECT_EQ(ok({"agents", "s.db"}),
              (Lines{"Nightly Report|nightly|nr\t1\tE\tenabled", "Other\t1\t\tdisabled"}));
    // The title with just the first of two aliases is neither the full stored name nor a single
    // title or alias, so nothing is found.
    EXPECT_EQ(notesdb({"items", "s.db", "Nightly Report|nightly"}).exitCode, 1);
}

TEST_F(NotesdbTest, AgentsKeepsEachAgentOnOneLine) {
    ok({"create", "s.db"});
    // A raw tab would add a column and a raw line feed would add a row. Escaped, the agent keeps
    // its four columns on one line. The state still follows the stored flags: "A\nE" holds an "E".
    const std::string name = "Line\nFeed\tTab\\";
    ok({"add-agent", "s.db", name, "--flags", "A\nE", "--trigger", "1\r"});
    EXPECT_EQ(ok({"agents", "s.db"}), Lines{"Line\\nFeed\\tTab\\\\\t1\\r\tA\\nE\tenabled"});
    const Lines shown = ok({"show", "s.db", name});
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0], "id\t1");
}

// Agents and items whose names hold every byte that notesdb escapes, made through the admin API
// (a NUL cannot come from a command line); each item's value is its name. Each agent's flags say
// which agent a command found.
class NotesdbOddNamesTest : public NotesdbTest {
protected:
    // The agent at index i gets the id i + 1, the flags marker(i) and, after its trigger, flags
    // and info, a fourth item named like itself. The tests below rely on all three.
    void SetUp() override {
        NotesdbTest::SetUp();
        ok({"create", "s.db"});
        for (std::size_t i = 0; i < names.size(); ++i) {
            nnotes::admin::AgentSpec agent;
            agent.name = names[i];
            agent.flags = marker(i);
            nnotes::admin::addAgent(db, agent);
            nnotes::admin::setItem(db, names[i], {names[i], nnTypeText, names[i], 0});
        }
    }

    static std::string marker(std::size_t i) {
        std::string text = "F";  // appended: g++ 12 at -O3 misreads "F" + std::to_string(i)
        return text += std::to_string(i);
    }
    // The agent a command found, by the flags items lists; "" when it found none.
    std::string foundAgent(const std::string& name) const {
        // The output of a failed command is ignored, so a name that is not found gives "". A line
        // counts when the flags item stands at its very start, not when the same text occurs in a
        // value.
        const RunResult r = notesdb({"items", "s.db", name});
        const std::string flags = "$AssistFlags\t0x0500\t";
        for (const std::string& line : splitLines(r.exitCode == 0 ? r.out : "")) {
            if (line.rfind(flags, 0) == 0) {
                return line.substr(flags.size());
            }
        }
        return "";
    }

    // Every control character and DEL, a backslash, and bytes from 0x80 on, which stay as they are.
    static std::string everyControlByte() {
        std::string text = "All";
        // The loop starts at 0x01 because NUL has a name of its own in the list. 0x1F fits a
        // signed char, so the loop ends on any platform.
        for (char byte = 0x01; byte <= 0x1F; ++byte) {
            text += byte;
        }
        return text + "\x7F\\\xC3\xA9";
    }

    // Position ties this list to printed, to marker and to the ids, and tests refer to entries by
    // number, so a new name belongs at the end of both lists. Literals holding a NUL need the s
    // suffix, or the string would end there.
    const std::vector<std::string> names = {
        "Tab\tName",      "Line\nFeed",       "Car\rReturn",
        "Nul\0Byte"s,     "Back\\slash",      "M\\i\tx\n\r\0|al\tias"s,
        "Esc\x1B[2J\x7F", everyControlByte(),
    };
    // What notesdb prints for each of them.
    const std::vector<std::string> printed = {
        "Tab\\tName",
        "Line\\nFeed",
        "Car\\rReturn",
        "Nul\\0Byte",
        "Back\\\\slash",
        "M\\\\i\\tx\\n\\r\\0|al\\tias",
        "Esc\\x1B[2J\\x7F",
        "All\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\t\\n\\x0B\\x0C\\r\\x0E\\x0F"
        "\\x10\\x11\\x12\\x13\\x14\\x15\\x16\\x17\\x18\\x19\\x1A\\x1B\\x1C\\x1D\\x1E\\x1F"
        "\\x7F\\\\\xC3\xA9",
    };
};

TEST_F(NotesdbOddNamesTest, EveryNamePrintedIsOneLineAndNamesTheSameAgentOrItem) {
    const Lines agents = ok({"agents", "s.db"});
    ASSERT_EQ(agents.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(printed[i]);
        // A tab within the name is printed as \t, so the first real tab marks the end of the name
        // column.
        const std::string name = agents[i].substr(0, agents[i].find('\t'));
        EXPECT_EQ(name, printed[i]);
        EXPECT_EQ(ok({"items", "s.db", name}),
                  (Lines{"$AssistTrigger\t0x0500\t1", "$AssistFlags\t0x0500\t" + marker(i),
                         "$AssistInfo\t0x0500\t", printed[i] + "\t0x0500\t" + printed[i]}));
        const Lines shown = ok({"show", "s.db", name});
        ASSERT_EQ(shown.size(), 6u);
        EXPECT_EQ(shown[0], "id\t" + std::to_string(i + 1));
        EXPECT_EQ(shown[2], "name\t" + name);

        // The printed item name, given back, changes that item and then deletes it.
        ok({"set-item", "s.db", name, printed[i], "--text", "changed"});
        // Read with the raw name, to see what is stored. There are still four items and the last
        // keeps its raw name, so the printed spelling found the existing item instead of adding a
        // fifth.
        const auto changed = nnotes::admin::items(db, names[i]);
        ASSERT_EQ(changed.size(), 4u);
        EXPECT_EQ(changed[3].name, names[i]);
        EXPECT_EQ(changed[3].data, "changed");
        ok({"set-item", "s.db", name, printed[i], "--delete"});
        EXPECT_EQ(nnotes::admin::items(db, names[i]).size(), 3u);
    }
    // An alias can be given in its printed spelling too; this one belongs to the name at index 5.
    EXPECT_EQ(foundAgent("al\\tias"), marker(5));
}

// Typed first, then read back: \xHH too, as kelvo's log shows a control byte, in either case; a
// backslash that starts no escape stays a backslash, as kelvo's log shows one.
TEST_F(NotesdbOddNamesTest, ANameIsTriedAsTypedThenWithItsEscapesReadBack) {
    // The doubled backslashes are single characters of these names. The first name reads like the
    // printed form of names[0], which makes the two readings compete. The others hold a backslash
    // that starts no escape: \q, \x4 with one digit, or one at the very end.
    for (const std::string literal : {"Tab\\tName", "Tab\tName\\q", "Odd\\q", "Dir\\x4", "End\\"}) {
        nnotes::admin::AgentSpec agent;
        agent.name = literal;
        agent.flags = "as typed";
        nnotes::admin::addAgent(db, agent);
    }
    // Tab\tName matches as typed, although reading it back would give names[0]. Tab\x09Name
    // matches nothing as typed, so it is read back and finds names[0]. Tab\tName\q needs both
    // rules: \t turns into a tab, \q stays, and the second agent added above is found.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Tab\\tName", "as typed"},      {"TAB\\TNAME", "as typed"},
        {"Tab\\x09Name", marker(0)},     {"line\\x0aFEED", marker(1)},
        {"Car\\x0DReturn", marker(2)},   {"esc\\x1b[2j\\x7f", marker(6)},
        {"Odd\\q", "as typed"},          {"Dir\\x4", "as typed"},
        {"End\\", "as typed"},           {"Tab\\tName\\q", "as typed"},
        {"Tab\\x09Name\\q", "as typed"}, {"Back\\slash", marker(4)},
    };
    for (const auto& [typed, found] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(foundAgent(typed), found);
    }
    // With one hex digit there is no escape to read back, so no agent is found. The message
    // repeats the name as typed.
    const RunResult none = notesdb({"items", "s.db", "Tab\\x0"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.err, "notesdb: no agent named 'Tab\\x0' in " + db + "\n");

    // An item that exists under neither spelling is made under the name as typed.
    ok({"set-item", "s.db", "Tab\\x09Name", "New\\tItem", "--text", "x"});
    // The agent was found by reading its name back, yet the new item keeps the backslash and the
    // letter t.
    EXPECT_EQ(nnotes::admin::items(db, names[0]).back().name, "New\\tItem");
}

TEST_F(NotesdbOddNamesTest, ShowEscapesTheSigner) {
    // Id 1 is the agent at names[0]. The signer's own backslash is doubled and the \x1B follows
    // directly, so three backslashes stand in a row in the output.
    storeSigner(db, 1, "Admin\tOne\nTwo\\\x1B\x7F");
    const Lines shown = ok({"show", "s.db", printed[0]});
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown[4], "signer\tAdmin\\tOne\\nTwo\\\\\\x1B\\x7F");
}

// kelvo logs a control character as \xHH and a backslash as itself: the name that its log line
// shows names the agent to notesdb.
TEST_F(NotesdbTest, TheNameKelvosLogShowsNamesTheAgent) {
    ok({"create", "s.db"});
    const std::string name = "Tab\tName\\path\x1B\x7F";
    nnotes::admin::addAgent(db, {.name = name});
    const KelvoRun run = runKelvo({"-d", "s.db", "-a", name, "--enable"},
                                  {.dataDir = dir.path().string(), .logFile = ""});
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    ASSERT_EQ(run.stderrLog.size(), 1u) << run.result.err;
    // "Kelvo: ... agent 'NAME' in database 's.db' has been enabled"
    const std::string& line = run.stderrLog[0];
    const std::string before = "agent '";
    const auto from = line.find(before) + before.size();
    // Searching from the end finds the closing words of the message itself, so a name that
    // contained them would not be cut short.
    const std::string logged = line.substr(from, line.rfind("' in database '") - from);
    EXPECT_EQ(logged, "Tab\\x09Name\\path\\x1B\\x7F");

    // As typed, the logged text names no agent. Read back, \x09, \x1B and \x7F become bytes again
    // while the backslash before "path" stays, which gives the stored name.
    const Lines shown = ok({"show", "s.db", logged});
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown[2], "name\tTab\\tName\\\\path\\x1B\\x7F");
    // One enable by kelvo is one save, which takes the version from 1 to 2.
    EXPECT_EQ(shown[3], "version\t2");
}

// check shows what SQLite's integrity check finds anywhere in the file, damage that no save
// touches included, and a file cut short; it changes nothing.
TEST_F(NotesdbTest, CheckShowsEachProblemOnALineOfItsOwn) {
    ok({"create", "s.db"});
    // The byte and the row named in the expected findings belong to the file that these two
    // numbers produce; other numbers would call for other findings.
    ok({"populate", "s.db", "30", "30"});
    EXPECT_EQ(ok({"check", "s.db"}), Lines{"ok"});
    const std::string sound = readFile(db);
    // Two cells of the first index page made one: the pointer of the first set to the second's.
    std::string overlapping = sound;
    // The search starts at the second page, since the first one opens with the file header. A page
    // whose first byte is 0x0A is a leaf of an index, and the loop relies on the populated file
    // having one.
    std::size_t page = 4096;
    while (overlapping[page] != '\x0A') {
        page += 4096;
    }
    // On a leaf page the two-byte cell pointers follow an 8-byte header, so the first is at offset
    // 8 and the second at 10. With both alike, one cell is used twice and the row of the other is
    // missing from the index.
    overlapping.replace(page + 8, 2, overlapping.substr(page + 10, 2));
    // SQLite counts pages from 1, so the offset 4096 is page 2.
    const std::string pageNumber = std::to_string(page / 4096 + 1);
    struct Case {
        const char* what;
        std::string bytes;
        Lines out;
    };
    // Cutting 100 bytes leaves a size that is no multiple of 4096. Cutting a whole page leaves a
    // proper multiple, which shows up just by comparison with the page count in the header.
    const std::vector<Case> cases = {
        {"overlapping cells", overlapping,
         Lines{"Multiple uses for byte 3519 of page " + pageNumber,
               "row 31 missing from index design_by_title"}},
        {"cut inside its last page", sound.substr(0, sound.size() - 100),
         Lines{"the file holds " + std::to_string(sound.size() - 100) +
               " bytes, not a whole number of 4096-byte pages"}},
        {"a page short", sound.substr(0, sound.size() - 4096),
         Lines{"the file holds " + std::to_string(sound.size() / 4096 - 1) +
               " pages of 4096 bytes where its header counts " +
               std::to_string(sound.size() / 4096)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(db, c.bytes);
        const RunResult r = notesdb({"check", "s.db"});
        // Problems found are the command's regular output: they go to standard output, with exit
        // code 1 and an empty standard error.
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(splitLines(r.out), c.out);
        EXPECT_EQ(readFile(db), c.bytes);
    }
    // A file that cannot be checked at all is an error: one line, and nothing on standard output.
    writeFile(db, "just some text\n");
    const RunResult r = notesdb({"check", "s.db"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "notesdb: " + db + ": File is not a database\n");
}

TEST_F(NotesdbTest, HelpGoesToStandardOutput) {
    const RunResult help = notesdb({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("add-agent DB NAME"), std::string::npos);
    EXPECT_EQ(help.err, "");
    // A missing command prints the same help but exits with 1 and an error line. The errors in the
    // next test leave standard output empty, so this one is checked here.
    const RunResult none = notesdb({});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out, help.out);
    EXPECT_EQ(splitLines(none.err), Lines{"notesdb: no command given"});
}

TEST_F(NotesdbTest, EachErrorIsOneLineAndChangesNothing) {
    ok({"create", "s.db"});
    ok({"add-agent", "s.db", "A", "--flags", "E"});
    const std::string before = readFile(db);
    // The list covers wrong counts of arguments, an option given twice or beside its opposite, an
    // option of another command, modes and numbers that do not parse or fit, names that do not
    // exist, and a file that is already there or missing.
    const std::vector<std::vector<std::string>> cases = {
        {"frob", "s.db"},
        {"agents"},
        {"agents", "s.db", "extra"},
        {"items", "s.db"},
        {"create", "s.db"},
        {"add-agent", "s.db", "B", "--colour", "red"},
        {"add-agent", "s.db", "B", "-x"},
        {"add-agent", "s.db", "B", "--trigger", "1", "--no-trigger"},
        {"add-agent", "s.db", "B", "--flags", "E", "--no-flags"},
        {"add-agent", "s.db", "B", "--flags", "E", "--flags", "D"},
        {"add-agent", "s.db", "B", "--trigger"},
        {"add-agent", "s.db", "B", "--text", "x"},
        {"set-mode", "s.db", "65536"},
        {"set-mode", "s.db", "-1"},
        {"set-mode", "s.db", "1x"},
        {"set-mode", "s.db", ""},
        {"set-item", "s.db", "A", "X"},
        {"set-item", "s.db", "A", "X", "--text", "t", "--delete"},
        {"set-item", "s.db", "A", "X", "--number", "two"},
        {"set-item", "s.db", "A", "X", "--number", "inf"},
        {"set-item", "s.db", "Nobody", "X", "--text", "t"},
        {"set-item", "s.db", "A", "Missing", "--delete"},
        {"items", "s.db", "Nobody"},
        {"show", "s.db", "Nobody"},
        {"populate", "s.db", "3"},
        {"populate", "s.db", "x", "1"},
        {"agents", "missing.db"},
        {"add-agent", "missing.db", "B"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) {
            shown += a + ' ';
        }
        SCOPED_TRACE(shown);
        const RunResult r = notesdb(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        const Lines err = splitLines(r.err);
        ASSERT_EQ(err.size(), 1u) << r.err;
        EXPECT_EQ(err[0].rfind("notesdb: ", 0), 0u) << err[0];
        // The prefix takes 9 characters, so this asks for some message after it.
        EXPECT_GT(err[0].size(), 10u);
        EXPECT_EQ(readFile(db), before);
    }
    // A command that names a missing database must fail without creating it.
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.db")));
    EXPECT_EQ(ok({"agents", "s.db"}), Lines{"A\t1\tE\tenabled"});
}

TEST_F(NotesdbTest, RelativePathsResolveAgainstTheDataDirectory) {
    ScopedDir elsewhere;
    RunOptions options;
    options.env["NNOTES_DATA"] = dir.path().string();
    // The working directory differs from the data directory, so the place where the file appears
    // shows which of them was used.
    options.workDir = elsewhere.path().string();
    EXPECT_EQ(runProcess({builtProgram("notesdb"), "create", "rel.db"}, options).exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.file("rel.db")));
    EXPECT_FALSE(std::filesystem::exists(elsewhere.file("rel.db")));

    // A data directory that does not exist is an error, and the file must not land in the working
    // directory instead.
    options.env["NNOTES_DATA"] = dir.file("no-such-dir");
    const RunResult r = runProcess({builtProgram("notesdb"), "create", "rel2.db"}, options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(splitLines(r.err).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(elsewhere.file("rel2.db")));
}

}  // namespace
