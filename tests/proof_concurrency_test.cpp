// Many toggles of one agent at once: each either acts on the latest stored state or fails with
// one clear line, so the stored state is the start toggled once per successful run, and the
// successful runs' lines are those of toggles that alternate.
#include "nnotes/status.h"
#include "support/kelvo_run.h"
#include "support/proof.h"
#include "support/runtime_fixture.h"
#include "support/runtime_text.h"
#include "support/run_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <latch>
#include <thread>

namespace {

using namespace proof;

const std::string agentName = "Shared Agent";
constexpr int runsAtOnce = 12;
constexpr int rounds = 4;

// A run that lost the race says so in one line: its save found the note changed, or the file
// stayed locked past the wait.
bool isLostRaceLine(const std::string& line) {
    for (const nnStatus status : {nnotes::status::conflict, nnotes::status::busy}) {
        if (isNotesErrorLine(line, status, "", "cpp_note.cpp")) {
            return true;
        }
    }
    return false;
}

// Starts every run on a thread of its own and lets them go together, however few the cores.
template <typename Run>
auto allAtOnce(const Run& run) {
    std::vector<decltype(run())> results(runsAtOnce);
    std::latch go(runsAtOnce);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&] {
            go.arrive_and_wait();
            result = run();
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    return results;
}

// What one run came to: "ok", "lost", or what was wrong with it.
std::string outcomeOf(const KelvoRun& run) {
    const RunResult& r = run.result;
    if (r.timedOut) {
        return "hung";
    }
    if (run.shutdownReport) {
        return "shutdown report: " + r.err;
    }
    if (!run.stderrOnlyLog || run.stderrLog.size() != 1) {
        return "stderr: " + r.err;
    }
    if (r.exitCode == 0 && run.stderrLog[0].starts_with("Kelvo: ... agent")) {
        return "ok";
    }
    if (r.exitCode == 255 && isLostRaceLine(run.stderrLog[0])) {
        return "lost";
    }
    return "exit " + std::to_string(r.exitCode) + ": " + r.err;
}

class ConcurrentToggles : public RuntimeTest {
protected:
    ConcurrentToggles()
        : RuntimeTest(
              {.db = dbName, .filler = 50, .agents = {{.name = agentName, .flags = "AB"}}}) {}
};

TEST_F(ConcurrentToggles, EachRunActsOnTheLatestStateOrFailsWithOneLine) {
    const std::vector<std::string> toggle = {"-d", dbName, "-a", agentName, "--toggle"};

    bool enabled = false;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string logFile = "round-" + std::to_string(round) + ".log";
        const auto runs = allAtOnce([&] {
            return runKelvo(toggle, {.dataDir = dir.path().string(),
                                     .timeout = std::chrono::seconds(60),
                                     .logFile = logFile});
        });

        int succeeded = 0;
        for (const KelvoRun& run : runs) {
            const std::string outcome = outcomeOf(run);
            EXPECT_TRUE(outcome == "ok" || outcome == "lost") << outcome;
            succeeded += outcome == "ok" ? 1 : 0;
        }
        EXPECT_GE(succeeded, 1);
        std::cout << "round " << round << ": " << succeeded << " of " << runsAtOnce
                  << " runs saved\n";

        // Serialised toggles alternate: from the round's start, the successful runs enable and
        // disable in turn, so each line is written as often as alternation gives it. The order
        // in the file is not compared, since a run may be preempted between its save and its
        // line while the next run saves and logs.
        std::vector<std::string> actions;
        for (const auto& line : readLines(dir.file(logFile))) {
            const std::string text = withoutTimestamp(line);
            if (!text.starts_with(notesErrorPrefix)) {
                actions.push_back(text);
            }
        }
        EXPECT_EQ(static_cast<int>(actions.size()), succeeded);
        std::vector<std::string> alternating;
        for (int i = 0; i < succeeded; ++i) {
            enabled = !enabled;
            alternating.push_back(actionLine(agentName, dbName, enabled));
        }
        std::sort(actions.begin(), actions.end());
        std::sort(alternating.begin(), alternating.end());
        EXPECT_EQ(actions, alternating);
        const StoredFlags stored = storedFlags(db, agentName);
        EXPECT_EQ(stored.count, 1);
        EXPECT_EQ(stored.value, enabled ? "ABE" : "AB") << succeeded << " successful runs";
        enabled = stored.value == "ABE";
    }
}

}  // namespace
