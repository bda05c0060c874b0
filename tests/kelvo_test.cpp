// The task launcher and the task main in-process: the task status of each path, the lines
// they log, and what runs when the prologue fails.
#include "kelvo.h"

#include "nnotes/admin.h"
#include "nnotes/testbed.h"
#include "support/journal.h"
#include "support/runtime_fixture.h"
#include "support/run_process.h"
#include "support/runtime_text.h"
#include "support/usage_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace admin = nnotes::admin;

namespace {

// The two agents steer the paths. Nightly starts with the flags "AB", without the "E" that marks
// an agent as enabled, and Manual has the trigger "0", which makes it unscheduled. The expected
// call rows know Nightly as id=1, so it has to stay first in the list.
class TaskTest : public RuntimeTest {
protected:
    TaskTest()
        : RuntimeTest({.start = true,
                       .db = "agents.db",
                       .agents = {{.name = "Nightly", .flags = "AB"},
                                  {.name = "Manual", .trigger = "0"}}}) {}

    // Runs entry (by default the task main) on "kelvo" and args; stdout is captured and
    // returned in out.
    template <typename Entry>
    static auto run(const std::vector<std::string>& args, std::string& out, Entry entry) {
        std::vector<std::string> words{"kelvo"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv = argvOf(words);
        ::testing::internal::CaptureStdout();
        // The result keeps the type of the entry: an nnStatus from the task main, an int from the
        // process entry, so an ending of -1 is not squeezed into a status. argc counts the program
        // name as well: seven arguments arrive as argc=8.
        const auto result = entry(static_cast<int>(words.size()), argv.data());
        out = ::testing::internal::GetCapturedStdout();
        return result;
    }

    // The task main has one more leading parameter, given as 0 here, while the template calls its
    // entry with argc and argv alone. The lambda bridges the two.
    static nnStatus run(const std::vector<std::string>& args, std::string& out) {
        return run(args, out, [](int argc, char** argv) { return taskMain(0, argc, argv); });
    }
};

TEST_F(TaskTest, EachPathEndsWithItsTaskStatusAndItsLines) {
    struct Case {
        std::vector<std::string> args;
        nnStatus status;
        bool usage;
        std::vector<std::string> lines;  // "ERROR" stands for any Notes error line
    };
    // The rows run in order on one database, so --disable finds the agent that the row before it
    // enabled. Help wins over the rest of the command line: with --help present, --enable logs
    // nothing and the status is 0. No arguments at all print the usage too, but end with 0xFFFF.
    // An unexpected word or an unknown agent fails with one error line and without the usage.
    const std::vector<Case> cases{
        {{}, 0xFFFF, true, {}},
        {{"-h"}, 0, true, {}},
        {{"--enable", "--help", "-d", "agents.db", "-a", "Nightly"}, 0, true, {}},
        {{"-d", "agents.db", "-a", "Nightly"}, 0, false, {}},
        {{"-d", "agents.db", "-a", "Nightly", "--enable"},
         0,
         false,
         {actionLine("Nightly", "agents.db", true)}},
        {{"-d", "agents.db", "-a", "Nightly", "--disable"},
         0,
         false,
         {actionLine("Nightly", "agents.db", false)}},
        {{"--db", "agents.db", "--agent", "Manual", "--enable"},
         0,
         false,
         {notScheduledLine("Manual", "agents.db")}},
        {{"stray"}, 0xFFFF, false, {"ERROR"}},
        {{"-d", "agents.db", "-a", "Weekly", "--enable"}, 0xFFFF, false, {"ERROR"}},
    };
    for (const auto& c : cases) {
        // The first row has no arguments, and back() on an empty vector is undefined.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
        // Log lines gather from run to run, so they are cleared for the count below to cover this
        // row alone.
        nnotes::testbed::clearLogLines();
        std::string out;
        EXPECT_EQ(run(c.args, out), c.status);
        EXPECT_EQ(out, c.usage ? usageText : "");
        const auto lines = nnotes::testbed::logLines();
        // This has to be an ASSERT: the loop indexes c.lines by positions in lines, and unequal
        // counts could read past its end.
        ASSERT_EQ(lines.size(), c.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // An error row pins down the prefix alone and leaves open the text after it, which
            // depends on the failure.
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
    // The output is compared as a whole, so a second copy of the text would fail.
    EXPECT_EQ(out, usageText);
    EXPECT_FALSE(journalHas("dbOpen"));
}

TEST_F(TaskTest, LauncherSkipsTheTaskWhenThePrologueFails) {
    // The plan makes the named call return the given status. The launcher hands 0x0777 back
    // unchanged, and "-h" prints nothing because the task main is not entered.
    ASSERT_TRUE(nnotes::testbed::setFaultPlan("taskPrologue=0x0777"));
    std::string out;
    EXPECT_EQ(run({"-h"}, out, taskLauncher), 0x0777);
    EXPECT_EQ(out, "");
    // In a whole run these two are the first calls after the prologue, so their absence shows that
    // the task did not begin. The epilogue is skipped as well: it belongs to a prologue that
    // succeeded.
    EXPECT_FALSE(journalHas("moduleHandle"));
    EXPECT_FALSE(journalHas("defaultsQuery"));
    EXPECT_FALSE(journalHas("taskEpilogue"));
}

TEST_F(TaskTest, LauncherHandsTheTaskStatusToTheEpilogue) {
    std::string out;
    EXPECT_EQ(run({}, out, taskLauncher), 0xFFFF);
    // The journal writes the status in decimal, so 0xFFFF reads 65535.
    EXPECT_TRUE(journalHas("taskEpilogue 65535"));
}

// Every call of a whole run and what it was given, the frame's included. The three actions read
// what the one before stored: "AB", then "ABE", "AB", and the toggle finds it disabled.
TEST_F(TaskTest, AWholeRunCallsTheRuntimeAsWrittenOut) {
    std::string out;
    EXPECT_EQ(run({"-d", "agents.db", "-a", "Nightly", "--enable", "--disable", "--toggle"}, out,
                  processEntry),
              0);
    EXPECT_EQ(out, "");
    // The rows of one change to the flags. The old item is deleted before the new one is appended,
    // and the note is signed after the change but before the update, so the signed state is what
    // gets saved. Each change opens a note of its own, hence the note parameter. The length
    // follows from the flags: "ABE" gives valueLength=3.
    const auto rewrite = [](const std::string& note, const std::string& flags) {
        const std::string length = std::to_string(flags.size());
        return std::vector<std::string>{
            "noteOpen 0 db=db1 id=1 flags=2 *note=" + note,
            "itemInfo 0 note=" + note + " name=\"$AssistFlags\" nameLength=12",
            "itemDelete 0 note=" + note + " name=\"$AssistFlags\" nameLength=12",
            "itemAppend 0 note=" + note + " itemFlags=5 name=\"$AssistFlags\" nameLength=12 " +
                "dataType=1280 value=\"" + flags + "\" valueLength=" + length,
            "noteSign 0 note=" + note,
            "noteUpdate 0 note=" + note + " flags=0",
            "noteClose note=" + note,
        };
    };
    // The path is asked for and split again for each message. The format keeps its two %s, and the
    // names show up in text alone.
    const auto logged = [](const std::string& state) {
        const std::string line =
            "Kelvo: ... agent '%s' in database '%s' has been " + state + "\\x0A\"";
        return std::vector<std::string>{
            "dbPath 0",
            "pathSplit 0 server=null port=null *file=\"agents.db\"",
            "logMessage format=\"" + line + " status=0 text=\"Kelvo: ... agent 'Nightly' in " +
                "database 'agents.db' has been " + state + "\\x0A\"",
        };
    };
    // The number after a label is the call's status, and a starred field is what the call gave
    // back. Handles are numbered by kind as they are made: note1 serves $AssistInfo and note2
    // $AssistTrigger, so the first change gets note3. The status line found by defaultsQuery is
    // deleted before the task creates its own, line2.
    std::vector<std::string> expected{
        "runtimeStart 0 argc=8",
        "argsAdopt 0 argc=8",
        "entryRegister 0 argc=8 argv=adopted reserved1=0 reserved2=0",
        "taskPrologue 0 argc=8 argv=adopted",
        "moduleHandle 0 reserved1=0 reserved2=0 *module=module1",
        "defaultsQuery 0 *module=module1 *line=line1",
        "statusLineDelete 0 line=line1",
        "statusLineCreate 0 name=\"Kelvo\" *line=line2",
        "defaultsSet 0 module=module1 line=line2",
        "statusTextSet 0 line=line2 text=\"Initialising\"",
        "dbOpen 0 path=\"agents.db\" *db=db1",
        "dbMode 0 db=db1",
        "designLookupExt 0 db=db1 name=\"Nightly\" noteClass=512 reserved1=0 reserved2=0 *id=1",
        "noteOpen 0 db=db1 id=1 flags=2 *note=note1",
        "itemInfo 0 note=note1 name=\"$AssistInfo\" nameLength=11",
        "noteClose note=note1",
        "agentOpen 0 db=db1 id=1 *agent=agent1",
        "agentCreateRunContext 0 agent=agent1 reserved1=null reserved2=0 *context=context1",
        "agentRedirectStdout 0 context=context1 redirection=2",
        "noteOpen 0 db=db1 id=1 flags=2 *note=note2",
        "itemInfo 0 note=note2 name=\"$AssistTrigger\" nameLength=14",
        "noteClose note=note2",
    };
    const auto append = [&](const std::vector<std::string>& rows) {
        expected.insert(expected.end(), rows.begin(), rows.end());
    };
    append(rewrite("note3", "ABE"));
    append(logged("enabled"));
    append(rewrite("note4", "AB"));
    append(logged("disabled"));
    // The toggle is the one action here that asks for the state first. It finds the agent
    // disabled, so the rows after it are those of an enable.
    append({"agentIsEnabled 0 agent=agent1"});
    append(rewrite("note5", "ABE"));
    append(logged("enabled"));
    // Release runs against the order of making: run context, agent, database. The epilogue then
    // gets the task's status, and the arguments go back before the runtime stops.
    append({"agentDestroyRunContext context=context1", "agentClose agent=agent1", "dbClose db=db1",
            "taskEpilogue 0 taskStatus=0", "argsRelease argc=8 argv=adopted", "runtimeStop"});
    // The full table is compared, so an extra, missing or moved call fails the test.
    EXPECT_EQ(callTable(nnotes::testbed::calls()), expected);
}

// How each other ending calls the runtime, from the call where it parts from a completed run.
// Statuses with bit 14 set show that the lookups are given the status unmasked.
TEST_F(TaskTest, EachEndingCallsTheRuntimeAsWrittenOut) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string faults;
        const char* throwingCall;  // throws something that is neither a status nor out of memory
        bool wholeProcess;         // the process entry, else the task main
        int result;
        std::string out;
        std::vector<std::string> rows;  // from the first of them on
    };
    const std::vector<std::string> manual{"-d", "agents.db", "-a", "Manual", "--enable"};
    const std::vector<std::string> nightly{"-d", "agents.db", "-a", "Nightly", "--enable"};
    const std::vector<std::string> releases{"agentDestroyRunContext context=context1",
                                            "agentClose agent=agent1", "dbClose db=db1"};
    // rows is taken by value, so the shared lists stay as they are and calls can be nested: the
    // inner one puts the releases after the failing rows, the outer one adds the log line after
    // those.
    const auto then = [](std::vector<std::string> rows, const std::vector<std::string>& more) {
        rows.insert(rows.end(), more.begin(), more.end());
        return rows;
    };
    // An error during a change still closes the note, context, agent and database before it is
    // logged; 0x0777 appears as 1911 in the row and <07:77> in the text. If runtimeStart fails,
    // nothing is stopped; if argsAdopt fails, the runtime is stopped but no arguments are
    // released. In both, the process returns what startupText gave, 300 and 7. Later the epilogue
    // decides: its 0 replaces the task's 65535, and its 0x4101 (16641) ends the process with -1.
    const std::vector<Case> cases{
        {"not scheduled", manual, "", nullptr, false, 0, "",
         then({"itemInfo 0 note=note2 name=\"$AssistTrigger\" nameLength=14",
               "noteClose note=note2", "dbPath 0",
               "pathSplit 0 server=null port=null *file=\"agents.db\"",
               "logMessage format=\"Kelvo: ... agent '%s' in database '%s' is not a scheduled "
               "agent\\x0A\" status=0 text=\"Kelvo: ... agent 'Manual' in database 'agents.db' "
               "is not a scheduled agent\\x0A\""},
              releases)},
        {"Notes error", nightly, "noteUpdate=0x0777", nullptr, false, 0xFFFF, "",
         then(then({"noteUpdate 1911 note=note3 flags=0", "noteClose note=note3"}, releases),
              {"logMessage format=\"Kelvo: Notes Error: %s\\x0A\" status=0 "
               "text=\"Kelvo: Notes Error: <07:77>  [cpp_note.cpp:N]\\x0A\""})},
        {"other exception", nightly, "", "noteUpdate", false, 0xFFFF, "",
         then(then({"noteSign 0 note=note3", "noteClose note=note3"}, releases),
              {"logMessage format=\"Unexepted Error\\x0A\" status=0 "
               "text=\"Unexepted Error\\x0A\""})},
        {"runtime start",
         {"-h"},
         "runtimeStart=0x9101,startupText=300",
         nullptr,
         true,
         300,
         "",
         {"runtimeStart 37121 argc=2", "startupText 300 status=37121 size=255"}},
        {"adoption",
         {"-h"},
         "argsAdopt=0x4101,startupText=7",
         nullptr,
         true,
         7,
         framed(""),
         {"runtimeStart 0 argc=2", "argsAdopt 16641 argc=2", "startupText 7 status=16641 size=255",
          "runtimeStop"}},
        {"an epilogue that clears a failed task's status",
         std::vector<std::string>{},
         "taskEpilogue=0",
         nullptr,
         true,
         0,
         std::string(usageText),
         {"taskEpilogue 0 taskStatus=65535", "argsRelease argc=1 argv=adopted", "runtimeStop"}},
        {"final status",
         {"-h"},
         "taskEpilogue=0x4101,finalText=5",
         nullptr,
         true,
         -1,
         std::string(usageText) + framed(""),
         {"taskEpilogue 16641 taskStatus=0", "finalText 5 status=16641 size=255",
          "argsRelease argc=2 argv=adopted", "runtimeStop"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(nnotes::testbed::setFaultPlan(c.faults));
        if (c.throwingCall != nullptr) {
            // The call that throws leaves no row, so the expected table goes from noteSign
            // straight to noteClose.
            ASSERT_TRUE(nnotes::testbed::throwOnCall(c.throwingCall, 1));
        }
        // Each case counts its handles from 1 again (db1, agent1, note3), so each run has to start
        // on an empty journal.
        nnotes::testbed::clearJournal();
        std::string out;
        const int result = c.wholeProcess ? run(c.args, out, processEntry)
                                          : run(c.args, out, [](int argc, char** argv) {
                                                // The braces accept a widening conversion but no
                                                // narrowing one: a failed status stays 65535 and
                                                // cannot be mistaken for the process entry's -1.
                                                return int{taskMain(0, argc, argv)};
                                            });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(out, c.out);
        // The comparison reaches from the case's first row to the end of the run, so no call may
        // follow the rows listed. A case needs at least one row, as front() is read.
        EXPECT_EQ(fromFirst(callTable(nnotes::testbed::calls()), c.rows.front()), c.rows);
        nnotes::testbed::clearFaultPlan();
    }
}

// Nothing in the status line's set-up is worth failing over: whichever call fails, the others
// are still made and the task goes on.
TEST_F(TaskTest, StatusLineResultsAreNotLookedAt) {
    // The list is used twice, as the calls to fail one by one and as the expected journal. Its
    // order is therefore the order the task main has to keep, with each call made once.
    const std::vector<std::string> setUp{"defaultsQuery", "statusLineDelete", "statusLineCreate",
                                         "defaultsSet", "statusTextSet"};
    for (const auto& failing : setUp) {
        SCOPED_TRACE(failing);
        ASSERT_TRUE(nnotes::testbed::setFaultPlan(failing + "=0x0777"));
        nnotes::testbed::clearJournal();
        std::string out;
        EXPECT_EQ(run({"-h"}, out), 0);
        EXPECT_EQ(out, usageText);
        EXPECT_EQ(journalCallsTo(setUp), setUp);
        if (failing == "statusLineCreate") {
            // No line was made: the task names none, never a line it was not given.
            EXPECT_EQ(argsOf(callsOf("defaultsSet").at(0), {"line"}), "line=0");
            EXPECT_EQ(argsOf(callsOf("statusTextSet").at(0), {"line"}), "line=0");
        }
        nnotes::testbed::clearFaultPlan();
    }
}

// The frame hands the task, and then the release, the copy that adoption gave it.
TEST_F(TaskTest, TheProcessGoesOnWithTheAdoptedArguments) {
    // argv needs writable characters, so these are arrays and not literals. The closing null is
    // not counted in the 2 passed as argc.
    char program[] = "kelvo";
    char help[] = "-h";
    char* argv[] = {program, help, nullptr};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(processEntry(2, argv), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), usageText);
    std::vector<std::string> given;
    for (const auto& call : nnotes::testbed::calls()) {
        if (call.label == "entryRegister" || call.label == "taskPrologue" ||
            call.label == "argsRelease") {
            // A call without an argv field is recorded as "?", which fails the comparison below.
            given.push_back(call.label + " " + call.arg("argv").value_or("?"));
        }
    }
    EXPECT_EQ(given, (std::vector<std::string>{"entryRegister adopted", "taskPrologue adopted",
                                               "argsRelease adopted"}));
}

// Outside text reaches the log call as an argument, never inside the format, and the line is
// passed with its newline.
TEST_F(TaskTest, TheLogCallTakesTheNamesAsArgumentsNeverAsItsFormat) {
    // The name brings a %s of its own. Pasted into the format, it would be taken for a placeholder
    // that has no argument.
    admin::addAgent(db, {.name = "Half %s", .flags = "AB"});
    std::string out;
    EXPECT_EQ(run({"-d", "agents.db", "-a", "Half %s", "--enable"}, out), 0);
    std::vector<nnotes::testbed::Call> logged;
    for (const auto& call : nnotes::testbed::calls()) {
        if (call.label == "logMessage") {
            logged.push_back(call);
        }
    }
    ASSERT_EQ(logged.size(), 1U);
    // As the journal quotes it: the line end shown as \x0A.
    std::string text = "\"";
    text += actionLine("Half %s", "agents.db", true) + "\\x0A\"";
    EXPECT_EQ(logged[0].arg("text"), text);
    // If the format field were missing, the fallback "Half" would be found at 0 instead of npos,
    // so that case fails too.
    EXPECT_EQ(logged[0].arg("format").value_or("Half").find("Half"), std::string::npos);
    EXPECT_EQ(logged[0].arg("status"), "0");
}

}  // namespace
