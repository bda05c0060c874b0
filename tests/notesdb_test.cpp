// notesdb, run as a program: each command's output, and each error's one line, exit 1 and
// untouched files.
#include "nnotes/admin.h"
#include "notes_runtime.h"
#include "support/files.h"
#include "support/run_process.h"
#include "support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class NotesdbTest : public RuntimeTest {
protected:
    RunResult notesdb(std::vector<std::string> args) const {
        args.insert(args.begin(), builtProgram("notesdb"));
        RunOptions options;
        options.env["NNOTES_DATA"] = dir.path().string();
        options.unsetEnv = {"NNOTES_FAULTS", "NNOTES_TRACE", "NNOTES_LOG"};
        return runProcess(args, options);
    }
    // Runs a command that must succeed and answers its output lines.
    Lines ok(const std::vector<std::string>& args) const {
        const RunResult r = notesdb(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return splitLines(r.out);
    }

    std::string db = dir.file("s.db");
};

TEST_F(NotesdbTest, AgentsListsEachAgentsTriggerFlagsAndState) {
    ok({"create", "s.db"});
    ok({"add-agent", "s.db", "Nightly Report|nightly"});
    ok({"add-agent", "s.db", "On", "--flags", "ZE", "--trigger", "2"});
    ok({"add-agent", "s.db", "--no-trigger", "Bare", "--no-flags", "--no-info"});
    ok({"add-agent", "s.db", "--", "-dash"});
    EXPECT_EQ(ok({"agents", db}),
              (Lines{"Nightly Report|nightly\t1\t\tdisabled", "On\t2\tZE\tenabled",
                     "Bare\t\t\tdisabled", "-dash\t1\t\tdisabled"}));
    const Lines bare = ok({"items", "s.db", "Bare"});
    EXPECT_EQ(bare, Lines{});
}

TEST_F(NotesdbTest, ItemsShowTypesAndEscapedValues) {
    ok({"create", "s.db"});
    ok({"add-agent", "s.db", "A", "--flags", "E"});
    ok({"set-item", "s.db", "a", "$AssistFlags", "--text", "x\ty\\z\r\n"});
    ok({"set-item", "s.db", "A", "List", "--text-list", "one;two"});
    ok({"set-item", "s.db", "A", "Count", "--number", "2.5"});
    ok({"set-item", "s.db", "A", "$AssistInfo", "--delete"});
    nnotes::admin::setItem(db, "A", {"Zero", nnTypeText, std::string("a\0b", 3), 0});
    EXPECT_EQ(ok({"items", "s.db", "A"}),
              (Lines{"$AssistTrigger\t0x0500\t1", "$AssistFlags\t0x0500\tx\\ty\\\\z\\r\\n",
                     "List\t0x0B01\tone;two", "Count\t0x0B02\t2.5", "Zero\t0x0500\ta\\0b"}));
}

TEST_F(NotesdbTest, SetModeShowAndPopulate) {
    ok({"create", "s.db"});
    ok({"set-mode", "s.db", "65535"});
    nnDbHandle handle = 0;
    ASSERT_EQ(nnDbOpen(db.c_str(), &handle), 0);
    std::uint16_t mode = 0;
    EXPECT_EQ(nnDbMode(handle, &mode), 0);
    EXPECT_EQ(mode, 65535);
    nnDbClose(handle);

    ok({"add-agent", "s.db", "Nightly|n"});
    ok({"set-item", "s.db", "n", "$AssistFlags", "--text", "E"});
    EXPECT_EQ(ok({"show", "s.db", "N"}), (Lines{"id\t1", "class\t512", "name\tNightly|n",
                                                "version\t2", "signer\t", "signed-at\t"}));

    ok({"populate", "s.db", "3", "2"});
    EXPECT_EQ(ok({"agents", "s.db"}), (Lines{"Nightly|n\t1\tE\tenabled", "Agent 1\t1\t\tdisabled",
                                             "Agent 2\t1\t\tdisabled", "Agent 3\t1\t\tdisabled"}));
}

// Whatever agents prints (before escaping) names the agent again, as do its title and aliases.
TEST_F(NotesdbTest, AnAgentIsNamedByItsStoredNameTitleOrAlias) {
    ok({"create", "s.db"});
    ok({"add-agent", "s.db", "Nightly Report|nightly|nr", "--flags", "AB"});
    ok({"add-agent", "s.db", "Other"});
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
    EXPECT_EQ(notesdb({"items", "s.db", "Nightly Report|nightly"}).exitCode, 1);
}

TEST_F(NotesdbTest, AgentsKeepsEachAgentOnOneLine) {
    ok({"create", "s.db"});
    const std::string name = "Line\nFeed\tTab\\";
    ok({"add-agent", "s.db", name, "--flags", "A\nE", "--trigger", "1\r"});
    EXPECT_EQ(ok({"agents", "s.db"}), Lines{"Line\\nFeed\\tTab\\\\\t1\\r\tA\\nE\tenabled"});
    const Lines shown = ok({"show", "s.db", name});
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0], "id\t1");
}

TEST_F(NotesdbTest, HelpGoesToStandardOutput) {
    const RunResult help = notesdb({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("add-agent DB NAME"), std::string::npos);
    EXPECT_EQ(help.err, "");
    const RunResult none = notesdb({});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out, help.out);
    EXPECT_EQ(splitLines(none.err), Lines{"notesdb: no command given"});
}

TEST_F(NotesdbTest, EachErrorIsOneLineAndChangesNothing) {
    ok({"create", "s.db"});
    ok({"add-agent", "s.db", "A", "--flags", "E"});
    const std::string before = readFile(db);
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
        for (const auto& a : args) shown += a + ' ';
        SCOPED_TRACE(shown);
        const RunResult r = notesdb(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        const Lines err = splitLines(r.err);
        ASSERT_EQ(err.size(), 1u) << r.err;
        EXPECT_EQ(err[0].rfind("notesdb: ", 0), 0u) << err[0];
        EXPECT_GT(err[0].size(), 10u);
        EXPECT_EQ(readFile(db), before);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.db")));
    EXPECT_EQ(ok({"agents", "s.db"}), Lines{"A\t1\tE\tenabled"});
}

TEST_F(NotesdbTest, RelativePathsResolveAgainstTheDataDirectory) {
    ScopedDir elsewhere;
    RunOptions options;
    options.env["NNOTES_DATA"] = dir.path().string();
    options.workDir = elsewhere.path().string();
    EXPECT_EQ(runProcess({builtProgram("notesdb"), "create", "rel.db"}, options).exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.file("rel.db")));
    EXPECT_FALSE(std::filesystem::exists(elsewhere.file("rel.db")));

    options.env["NNOTES_DATA"] = dir.file("no-such-dir");
    const RunResult r = runProcess({builtProgram("notesdb"), "create", "rel2.db"}, options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(splitLines(r.err).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(elsewhere.file("rel2.db")));
}

}  // namespace
