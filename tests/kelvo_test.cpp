// The task launcher and the task main in-process: the task status of each path, the lines
// they log, and what runs when the prologue fails.
#include "kelvo.h"

#include "nnotes/admin.h"
#include "nnotes/testing.h"
#include "support/call_lines.h"
#include "support/runtime_fixture.h"
#include "support/runtime_text.h"
#include "support/usage_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace admin = nnotes::admin;
namespace testing_ = nnotes::testing;

namespace {

class TaskTest : public RuntimeTest {
protected:
    const std::string path = dir.file("agents.db");

    void SetUp() override {
        RuntimeTest::SetUp();
        startRuntime();
        admin::createDatabase(path);
        admin::addAgent(path, {.name = "Nightly", .flags = "AB"});
        admin::addAgent(path, {.name = "Manual", .trigger = "0"});
        testing_::clearJournal();
        testing_::clearLogLines();
    }

    // Runs the task main on "kelvo" and args; stdout is captured and returned in out.
    nnStatus run(const std::vector<std::string>& args, std::string& out,
                 nnStatus (*entry)(int, char**) = nullptr) {
        std::vector<std::string> words{"kelvo"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        ::testing::internal::CaptureStdout();
        const int argc = static_cast<int>(words.size());
        const nnStatus status =
            entry != nullptr ? entry(argc, argv.data()) : taskMain(0, argc, argv.data());
        out = ::testing::internal::GetCapturedStdout();
        return status;
    }

    static bool journalHas(const std::string& label) { return has(testing_::journal(), label); }
};

TEST_F(TaskTest, EachPathEndsWithItsTaskStatusAndItsLines) {
    struct Case {
        std::vector<std::string> args;
        nnStatus status;
        bool usage;
        std::vector<std::string> lines;  // "ERROR" stands for any Notes error line
    };
    const std::vector<Case> cases{
        {{}, 0xFFFF, true, {}},
        {{"-h"}, 0, true, {}},
        {{"--enable", "--help", "-d", "agents.db", "-a", "Nightly"}, 0, true, {}},
        {{"-d", "agents.db", "-a", "Nightly"}, 0, false, {}},
        {{"-d", "agents.db", "-a", "Nightly", "--enable"}, 0, false,
         {actionLine("Nightly", "agents.db", true)}},
        {{"-d", "agents.db", "-a", "Nightly", "--disable"}, 0, false,
         {actionLine("Nightly", "agents.db", false)}},
        {{"--db", "agents.db", "--agent", "Manual", "--enable"}, 0, false,
         {notScheduledLine("Manual", "agents.db")}},
        {{"stray"}, 0xFFFF, false, {"ERROR"}},
        {{"-d", "agents.db", "-a", "Weekly", "--enable"}, 0xFFFF, false, {"ERROR"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
        testing_::clearLogLines();
        std::string out;
        EXPECT_EQ(run(c.args, out), c.status);
        EXPECT_EQ(out, c.usage ? usageText : "");
        const auto lines = testing_::logLines();
        ASSERT_EQ(lines.size(), c.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (c.lines[i] == "ERROR") {
                EXPECT_TRUE(lines[i].starts_with(notesErrorPrefix)) << lines[i];
            } else {
                EXPECT_EQ(lines[i], c.lines[i]);
            }
        }
    }
}

TEST_F(TaskTest, UsageIsPrintedOnceEvenWithHelpGivenTwice) {
    std::string out;
    EXPECT_EQ(run({"-h", "--help"}, out), 0);
    EXPECT_EQ(out, usageText);
    EXPECT_FALSE(journalHas("dbOpen"));
}

TEST_F(TaskTest, LauncherSkipsTheTaskWhenThePrologueFails) {
    ASSERT_TRUE(testing_::setFaultPlan("taskPrologue=0x0777"));
    std::string out;
    EXPECT_EQ(run({"-h"}, out, taskLauncher), 0x0777);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(journalHas("moduleHandle"));
    EXPECT_FALSE(journalHas("defaultsQuery"));
    EXPECT_FALSE(journalHas("taskEpilogue"));
}

TEST_F(TaskTest, LauncherHandsTheTaskStatusToTheEpilogue) {
    std::string out;
    EXPECT_EQ(run({}, out, taskLauncher), 0xFFFF);
    EXPECT_TRUE(has(testing_::journal(), "taskEpilogue 65535"));
}

// The frame hands the task, and then the release, the copy that adoption gave it.
TEST_F(TaskTest, TheProcessGoesOnWithTheAdoptedArguments) {
    char program[] = "kelvo";
    char help[] = "-h";
    char* argv[] = {program, help, nullptr};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(processEntry(2, argv), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), usageText);
    std::vector<std::string> given;
    for (const auto& call : testing_::calls()) {
        if (call.label == "entryRegister" || call.label == "taskPrologue" ||
            call.label == "argsRelease") {
            given.push_back(call.label + " " + call.arg("argv").value_or("?"));
        }
    }
    EXPECT_EQ(given, (std::vector<std::string>{"entryRegister adopted", "taskPrologue adopted",
                                               "argsRelease adopted"}));
}

// Outside text reaches the log call as an argument, never inside the format, and the line is
// passed with its newline.
TEST_F(TaskTest, TheLogCallTakesTheNamesAsArgumentsNeverAsItsFormat) {
    admin::addAgent(path, {.name = "Half %s", .flags = "AB"});
    std::string out;
    EXPECT_EQ(run({"-d", "agents.db", "-a", "Half %s", "--enable"}, out), 0);
    std::vector<testing_::Call> logged;
    for (const auto& call : testing_::calls()) {
        if (call.label == "logMessage") logged.push_back(call);
    }
    ASSERT_EQ(logged.size(), 1U);
    // As the journal quotes it: the line end shown as \x0A.
    std::string text = "\"";
    text += actionLine("Half %s", "agents.db", true) + "\\x0A\"";
    EXPECT_EQ(logged[0].arg("text"), text);
    EXPECT_EQ(logged[0].arg("format").value_or("Half").find("Half"), std::string::npos);
    EXPECT_EQ(logged[0].arg("status"), "0");
}

}  // namespace
