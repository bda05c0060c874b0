// Kelvo when memory runs out: every allocation of the task main, and then of the whole process
// entry (runtime start, adoption, task, stop), is failed in turn, each in a child process.
// Whatever fails, the run ends in a failed start with its text, or in one of the ways the task
// allows (the parser's report, one error line, or a completed run), leaks no handle and leaves
// the flags whole.
#include "kelvo.h"

#include "nnotes/admin.h"
#include "nnotes/testbed.h"
#include "nnotes/status.h"
#include "support/failing_allocator.h"
#include "support/files.h"
#include "support/runtime_fixture.h"
#include "support/run_process.h"
#include "support/runtime_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace admin = nnotes::admin;

// The name is longer than a short string's inline room, so copying it allocates.
const std::string agentName = "Nightly Report for the whole region";
const std::string enabledLine = actionLine(agentName, "agents.db", true);
// The path split that has no memory answers so, and the task logs the line without the file's name.
const std::string enabledLineWithoutFile = actionLine(agentName, "", true);

// Every format the task logs with, as the journal quotes it.
const std::vector<std::string> formats{
    R"("Kelvo: ... agent '%s' in database '%s' has been enabled\x0A")",
    R"("Kelvo: ... agent '%s' in database '%s' has been disabled\x0A")",
    R"("Kelvo: ... agent '%s' in database '%s' is not a scheduled agent\x0A")",
    R"("Kelvo: Notes Error: %s\x0A")",
    R"("Unexepted Error\x0A")",
};

// Whether every log call had one of the formats and the status 0.
bool logCallsAreTheTasks(const std::vector<nnotes::testbed::Call>& calls) {
    return std::all_of(calls.begin(), calls.end(), [](const nnotes::testbed::Call& call) {
        return call.label != "logMessage" ||
               (std::find(formats.begin(), formats.end(), call.arg("format")) != formats.end() &&
                call.arg("status") == "0");
    });
}

// The texts of the log calls, as the journal quotes them.
std::vector<std::string> loggedTexts(const std::vector<nnotes::testbed::Call>& calls) {
    std::vector<std::string> texts;
    for (const auto& call : calls) {
        if (call.label == "logMessage") {
            texts.push_back(call.arg("text").value_or(""));
        }
    }
    return texts;
}

bool opensTheDatabase(const std::vector<nnotes::testbed::Call>& calls) {
    return std::any_of(calls.begin(), calls.end(),
                       [](const nnotes::testbed::Call& call) { return call.label == "dbOpen"; });
}

// The exit status of a child that an exception left.
constexpr int escapedExit = 6;

// What a child wrote through its pipe (all of Report's bytes, or reported is false) and its exit
// code, -1 when a signal ended it.
template <typename Report>
struct ChildEnd {
    bool reported = false;
    Report report{};
    int exitCode = -1;
};

// Runs run(fd) in a child process, which writes its report to fd and ends the process itself.
template <typename Report, typename Run>
ChildEnd<Report> inChild(Run&& run) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // An exception must end the child, never return into the test's own frame.
        try {
            run(fds[1]);
        } catch (...) {
        }
        _exit(escapedExit);
    }
    close(fds[1]);
    ChildEnd<Report> end;
    end.reported = read(fds[0], &end.report, sizeof end.report) == sizeof end.report;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return end;
}

// How a child's run ended, as it reports it to the parent through a pipe.
enum class Outcome : char {
    completed = 'C',
    errorLine = 'E',
    unexpected = 'U',
    lineLost = 'L',  // a failed run whose error line the log had no memory for
    broken = 'X',
};

// How a child's run of the task main ended, as it reports it through a pipe.
struct TaskReport {
    Outcome outcome = Outcome::broken;
    bool fired = false;              // the failing allocation was reached
    bool actionLogged = false;       // the "has been enabled" line was logged
    bool beforeTheDatabase = false;  // the run failed before it opened the database
};

// Runs the task main with allocation `k` failing, then reports what happened. Never returns.
[[noreturn]] void runChild(long k, int reportFd) {
    // The parser's report and the log lines are not read here: the log keeps its texts.
    const int diagnostics = dup(STDERR_FILENO);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    if (nnRuntimeStart(0, nullptr) != 0) {
        _exit(3);
    }
    std::vector<std::string> words{"kelvo", "-d", "agents.db", "-a", agentName, "--enable"};
    std::vector<char*> argv = argvOf(words);

    failAllocationAfter(k);
    const nnStatus status = taskMain(0, static_cast<int>(words.size()), argv.data());
    const bool fired = !allocationFailurePending();
    failAllocationAfter(-1);

    // The log may lose a line when memory runs out, but it never shows one for a change
    // that was not saved: an action's line comes first, then at most one error line.
    auto lines = nnotes::testbed::logLines();
    const bool actionLogged =
        !lines.empty() && (lines.front() == enabledLine || lines.front() == enabledLineWithoutFile);
    if (actionLogged) {
        lines.erase(lines.begin());
    }
    Outcome outcome = Outcome::broken;
    if (status == 0 && lines.empty()) {
        outcome = Outcome::completed;
    } else if (status == 0xFFFF && lines.empty()) {
        outcome = Outcome::lineLost;
    } else if (status == 0xFFFF && lines == std::vector<std::string>{"Unexepted Error"}) {
        outcome = Outcome::unexpected;
    } else if (status == 0xFFFF && lines.size() == 1 && lines[0].starts_with(notesErrorPrefix)) {
        outcome = Outcome::errorLine;
    }
    if (!nnotes::testbed::openResources().empty()) {
        outcome = Outcome::broken;
    }
    // Running out of memory before the database is opened is no Notes error and loses no line.
    const auto calls = nnotes::testbed::calls();
    const bool beforeTheDatabase = status == 0xFFFF && !opensTheDatabase(calls);
    if (!logCallsAreTheTasks(calls) ||
        (beforeTheDatabase &&
         loggedTexts(calls) != std::vector<std::string>{R"("Unexepted Error\x0A")"})) {
        outcome = Outcome::broken;
    }
    if (outcome == Outcome::broken) {
        dprintf(diagnostics, "allocation %ld: task status %u, %zu lines\n", k, status,
                lines.size());
        for (const auto& line : lines) {
            dprintf(diagnostics, "  logged: %s\n", line.c_str());
        }
    }
    const TaskReport report{outcome, fired, actionLogged, beforeTheDatabase};
    if (write(reportFd, &report, sizeof report) != sizeof report) {
        _exit(4);
    }
    nnRuntimeStop();
    _exit(0);
}

ChildEnd<TaskReport> failAllocation(long k) {
    return inChild<TaskReport>([k](int fd) { runChild(k, fd); });
}

class TaskOutOfMemory : public RuntimeTest {
protected:
    TaskOutOfMemory()
        : RuntimeTest({.db = "agents.db", .agents = {{.name = agentName, .flags = "AB"}}}) {}
};

TEST_F(TaskOutOfMemory, EveryFailedAllocationEndsCleanly) {
    int parserReports = 0;
    int unexpected = 0;
    int beforeTheDatabase = 0;
    int errorLines = 0;
    long k = 0;
    for (;; ++k) {
        ASSERT_LT(k, 100000) << "the run never completed";
        const auto end = failAllocation(k);
        if (!end.reported) {
            // Only the parser ends the process itself, with exit status 0.
            ASSERT_EQ(end.exitCode, 0) << "allocation " << k;
            ++parserReports;
        } else {
            ASSERT_EQ(end.exitCode, 0) << "allocation " << k;
            ASSERT_NE(end.report.outcome, Outcome::broken) << "allocation " << k;
            if (!end.report.fired) {
                break;  // the whole run needs fewer allocations
            }
            if (end.report.outcome == Outcome::unexpected) {
                ++unexpected;
            }
            if (end.report.beforeTheDatabase) {
                ++beforeTheDatabase;
            }
            if (end.report.outcome == Outcome::errorLine) {
                ++errorLines;
            }
        }
        // Whatever failed, the flags are whole: the old ones or the enabled ones.
        const auto items = admin::items(db, agentName);
        int flagItems = 0;
        for (const auto& item : items) {
            if (item.name == "$AssistFlags") {
                ++flagItems;
                EXPECT_EQ(item.type, nnTypeText) << "allocation " << k;
                EXPECT_TRUE(item.data == "AB" || item.data == "ABE") << item.data;
                if (end.report.actionLogged) {
                    EXPECT_EQ(item.data, "ABE") << "allocation " << k;
                }
            }
        }
        ASSERT_EQ(flagItems, 1) << "allocation " << k;
        // Put the start back, so every case starts from the same flags.
        admin::setItem(db, agentName, {"$AssistFlags", nnTypeText, "AB", 0});
    }
    std::printf("failed %ld allocations in turn: %d parser reports, %d unexpected errors (%d "
                "before the database), %d Notes errors, the rest completed\n",
                k, parserReports, unexpected, beforeTheDatabase, errorLines);
    EXPECT_GT(parserReports, 0);
    EXPECT_GT(unexpected, beforeTheDatabase);  // the guarded stretch's second handler was reached
    EXPECT_GT(beforeTheDatabase, 0);           // and the task main's own
}

// --- the whole process --------------------------------------------------------------------

// How a child's whole process entry ended, as it reports it through a pipe.
struct EntryReport {
    int code = -1;              // what the process entry returned
    bool fired = false;         // the failing allocation was reached
    bool actionLogged = false;  // the "has been enabled" line was logged
    int otherLines = 0;         // lines logged besides it
    bool leftOpen = false;      // the stop left a handle or a block behind
};

// Runs the process entry, the runtime start and stop included, with allocation `k` failing, and
// reports how it ended. Never returns.
[[noreturn]] void runEntry(long k, int reportFd, const std::string& outPath) {
    std::freopen(outPath.c_str(), "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<std::string> words{"kelvo", "-d", "agents.db", "-a", agentName, "--enable"};
    std::vector<char*> argv = argvOf(words);

    failAllocationAfter(k);
    EntryReport report;
    report.code = processEntry(static_cast<int>(words.size()), argv.data());
    report.fired = !allocationFailurePending();
    failAllocationAfter(-1);
    std::fflush(stdout);

    const auto lines = nnotes::testbed::logLines();
    report.actionLogged =
        !lines.empty() && (lines.front() == enabledLine || lines.front() == enabledLineWithoutFile);
    report.otherLines = static_cast<int>(lines.size()) - (report.actionLogged ? 1 : 0);
    report.leftOpen = !nnotes::testbed::openResources().empty();
    if (write(reportFd, &report, sizeof report) != sizeof report) {
        _exit(4);
    }
    _exit(report.code & 0xFF);
}

struct EntryEnd : ChildEnd<EntryReport> {
    std::string out;  // standard output
};

EntryEnd failEntryAllocation(long k, const std::string& outPath) {
    EntryEnd end{inChild<EntryReport>([&](int fd) { runEntry(k, fd, outPath); }), {}};
    end.out = readFile(outPath);
    return end;
}

// Every allocation of the whole process entry failed in turn: the runtime start, the adoption,
// the task and the stop. Each run ends in a failed start with its text and exit code, or as the
// task allows (the parser's report, an error, or a completed run), stops the runtime with nothing
// left open, and leaves the flags whole.
TEST_F(TaskOutOfMemory, EveryFailedAllocationOfTheProcessEndsAsTheFrameAllows) {
    const std::string outPath = dir.file("stdout");
    const std::string noMemoryText = runtimeText(nnotes::status::noMemory);
    int failedStarts = 0;
    int parserReports = 0;
    int failedTasks = 0;
    int completed = 0;
    long k = 0;
    for (;; ++k) {
        ASSERT_LT(k, 100000) << "the run never completed";
        const EntryEnd end = failEntryAllocation(k, outPath);
        const auto flags = admin::agents(db).front().flags;
        ASSERT_TRUE(flags == "AB" || flags == "ABE") << "allocation " << k;
        if (!end.reported) {
            // Only the parser ends the process itself, with exit status 0.
            ASSERT_EQ(end.exitCode, 0) << "allocation " << k;
            EXPECT_NE(end.out.find("OPTIONS ERROR : Failed allocating"), std::string::npos);
            ++parserReports;
        } else {
            const EntryReport& r = end.report;
            ASSERT_EQ(end.exitCode, r.code & 0xFF) << "allocation " << k;
            EXPECT_FALSE(r.leftOpen) << "allocation " << k;
            EXPECT_LE(r.otherLines, 1) << "allocation " << k;
            if (r.actionLogged) {
                EXPECT_EQ(flags, "ABE") << "allocation " << k;
            }
            if (r.code == 0) {
                EXPECT_EQ(flags, "ABE") << "allocation " << k;
                EXPECT_EQ(r.otherLines, 0) << "allocation " << k;
                EXPECT_EQ(end.out, "") << "allocation " << k;
                ++completed;
            } else if (r.code == -1) {
                EXPECT_EQ(end.out, "") << "allocation " << k;
                ++failedTasks;
            } else {
                // A failed start: its text, and the text's length as the exit code.
                EXPECT_EQ(end.out, framed(noMemoryText)) << "allocation " << k;
                EXPECT_EQ(r.code, static_cast<int>(noMemoryText.size())) << "allocation " << k;
                EXPECT_EQ(flags, "AB") << "allocation " << k;
                ++failedStarts;
            }
            if (!r.fired) {
                ASSERT_EQ(r.code, 0) << "the run without a failure did not complete";
                break;
            }
        }
        admin::setItem(db, agentName, {"$AssistFlags", nnTypeText, "AB", 0});
    }
    std::printf("failed %ld allocations of the process in turn: %d failed starts, %d parser "
                "reports, %d failed tasks, %d completed\n",
                k, failedStarts, parserReports, failedTasks, completed);
    EXPECT_GT(failedStarts, 0);
    EXPECT_GT(parserReports, 0);
    EXPECT_GT(failedTasks, 0);
}

}  // namespace
