// The task launcher and the task main in-process: the task status of each path, the lines
// they log, and what runs when the prologue fails.
#include "kelvo.h"

#include "nnotes/admin.h"
#include "nnotes/testing.h"
#include "support/scoped_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace admin = nnotes::admin;
namespace testing_ = nnotes::testing;

namespace {

class TaskTest : public ::testing::Test {
protected:
    ScopedDir dir;
    const std::string path = dir.file("agents.db");

    void SetUp() override {
        for (const char* name : {"NNOTES_FAULTS", "NNOTES_TRACE", "NNOTES_LOG"}) ::unsetenv(name);
        ::setenv("NNOTES_DATA", dir.path().c_str(), 1);
        ASSERT_EQ(nnRuntimeStart(0, nullptr), 0);
        admin::createDatabase(path);
        admin::addAgent(path, {.name = "Nightly", .flags = "AB"});
        admin::addAgent(path, {.name = "Manual", .trigger = "0"});
        testing_::clearJournal();
        testing_::clearLogLines();
    }

    void TearDown() override {
        testing_::clearFaultPlan();
        EXPECT_EQ(testing_::openResources(), std::vector<std::string>{});
        nnRuntimeStop();
        ::unsetenv("NNOTES_DATA");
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

    static bool journalHas(const std::string& label) {
        const auto journal = testing_::journal();
        return std::any_of(journal.begin(), journal.end(), [&](const std::string& line) {
            return line.substr(0, line.find(' ')) == label;
        });
    }
};

TEST_F(TaskTest, EachPathEndsWithItsTaskStatusAndItsLines) {
    struct Case {
        std::vector<std::string> args;
        nnStatus status;
        bool usage;
        std::vector<std::string> lines;  // "ERROR" stands for any Notes error line
    };
    const std::string agentPart = "Kelvo: ... agent 'Nightly' in database 'agents.db'";
    const std::vector<Case> cases{
        {{}, 0xFFFF, true, {}},
        {{"-h"}, 0, true, {}},
        {{"--enable", "--help", "-d", "agents.db", "-a", "Nightly"}, 0, true, {}},
        {{"-d", "agents.db", "-a", "Nightly"}, 0, false, {}},
        {{"-d", "agents.db", "-a", "Nightly", "--enable"}, 0, false,
         {agentPart + " has been enabled"}},
        {{"-d", "agents.db", "-a", "Nightly", "--disable"}, 0, false,
         {agentPart + " has been disabled"}},
        {{"--db", "agents.db", "--agent", "Manual", "--enable"}, 0, false,
         {"Kelvo: ... agent 'Manual' in database 'agents.db' is not a scheduled agent"}},
        {{"stray"}, 0xFFFF, false, {"ERROR"}},
        {{"-d", "agents.db", "-a", "Weekly", "--enable"}, 0xFFFF, false, {"ERROR"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
        testing_::clearLogLines();
        std::string out;
        EXPECT_EQ(run(c.args, out), c.status);
        EXPECT_EQ(out.starts_with("\n  kelvo, V1.0.0.0, "), c.usage) << out;
        const auto lines = testing_::logLines();
        ASSERT_EQ(lines.size(), c.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (c.lines[i] == "ERROR") {
                EXPECT_TRUE(lines[i].starts_with("Kelvo: Notes Error: ")) << lines[i];
            } else {
                EXPECT_EQ(lines[i], c.lines[i]);
            }
        }
    }
}

TEST_F(TaskTest, UsageIsPrintedOnceEvenWithHelpGivenTwice) {
    std::string out;
    EXPECT_EQ(run({"-h", "--help"}, out), 0);
    EXPECT_EQ(out.find("Usage:"), out.rfind("Usage:"));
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
    const auto journal = testing_::journal();
    EXPECT_NE(std::find(journal.begin(), journal.end(), "taskEpilogue 65535"), journal.end());
}

}  // namespace
