// A toggle killed in the middle of its save: at every point of its file stream (each write, sync,
// truncate and delete the file layer passes), at the first and last of each kind, and at moments
// picked at random. The database must open, pass SQLite's integrity check and hold the agent's
// old flags or its new ones, never anything in between, with every other note as it was; the
// next run must work on it.
#include "support/kelvo_run.h"
#include "support/proof.h"
#include "support/runtime_fixture.h"
#include "support/runtime_text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <sqlite3.h>

namespace {

using namespace proof;

const std::string agentName = "Crash Agent";
const std::string oldFlags = "AB";
const std::string newFlags = "ABE";
const std::vector<std::string> toggle = {"-d", dbName, "-a", agentName, "--toggle"};

std::string integrityCheck(const std::string& db) {
    sqlite3* conn = nullptr;
    std::string answer = "cannot open";
    if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(conn, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            answer = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        } else {
            answer = sqlite3_errmsg(conn);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(conn);
    return answer;
}

class CrashTest : public StartDbTest {
protected:
    CrashTest() : StartDbTest(20, agentName, oldFlags) {}

    void SetUp() override {
        StartDbTest::SetUp();
        otherItems = storedFlags(start, agentName).others;
        ids = noteIds(start);
        before = readNotes(start, ids);
    }

    std::string freshCopy(const std::string& name) const {
        return copyInto(dir.path() / name, start);
    }

    // What the stand-in reads after the crash; then SQLite's own check, then one more toggle,
    // which must succeed from whatever survived.
    std::string checkSurvivor(const std::string& caseDir) const {
        const std::string db = caseDir + "/" + dbName;
        const StoredFlags after = storedFlags(db, agentName);
        EXPECT_EQ(after.count, 1);
        EXPECT_TRUE(after.allText);
        EXPECT_TRUE(sameItems(after.others, otherItems));
        const std::string survived = after.value.value_or("<none>");
        EXPECT_TRUE(survived == oldFlags || survived == newFlags) << survived;
        EXPECT_EQ(integrityCheck(db), "ok");
        const auto now = readNotes(db, ids);
        for (const nnNoteId id : ids) {
            if (id != agentIds[0]) {
                EXPECT_EQ(now.at(id), before.at(id)) << "note " << id;
            }
        }

        const KelvoRun next = runKelvo(toggle, {.dataDir = caseDir, .logFile = "next.log"});
        const bool wasEnabled = survived == newFlags;
        EXPECT_EQ(next.result.exitCode, 0) << next.result.err;
        EXPECT_EQ(next.log, std::vector<std::string>{actionLine(agentName, dbName, !wasEnabled)});
        EXPECT_FALSE(next.shutdownReport) << next.result.err;
        EXPECT_EQ(storedFlags(db, agentName).value, wasEnabled ? oldFlags : newFlags);
        return survived;
    }

    std::vector<nnotes::admin::Item> otherItems;
    std::vector<nnNoteId> ids;  // of every note
    std::map<nnNoteId, std::optional<NoteContent>> before;
};

// The journal's delete is the save's last point and its commit: a toggle killed at any point,
// that one included, leaves the old flags, which the next open reads once it rolled the journal
// back.
TEST_F(CrashTest, KilledAtEveryPointOfItsFileStreamKeepsTheOldFlags) {
    const std::string cleanDir = freshCopy("clean");
    const KelvoRun clean =
        runKelvo(toggle, {.dataDir = cleanDir, .env = {{"NNOTES_STATS", cleanDir + "/stats"}}});
    ASSERT_EQ(clean.result.exitCode, 0) << clean.result.err;
    EXPECT_EQ(storedFlags(cleanDir + "/" + dbName, agentName).value, newFlags);
    const auto stats = statsOf(cleanDir + "/stats");
    const long long points = stats.count("points") != 0 ? stats.at("points") : 0;
    ASSERT_GT(points, 4);
    ASSERT_EQ(stats.at("deletes"), 1);

    std::vector<std::string> where;
    for (long long point = 1; point <= points; ++point) {
        where.push_back(std::to_string(point));
    }
    for (const char* kind : {"write", "sync", "truncate", "delete"}) {
        const long long count = stats.at(std::string(kind) + "s");
        for (const long long n : std::set<long long>{1, count}) {
            if (n >= 1 && n <= count) {
                where.push_back(std::string(kind) + "@" + std::to_string(n));
            }
        }
    }
    for (std::size_t i = 0; i < where.size(); ++i) {
        SCOPED_TRACE("NNOTES_CRASH_POINT=" + where[i] + " of " + std::to_string(points));
        const std::string caseDir = freshCopy("point-" + std::to_string(i));
        const KelvoRun run =
            runKelvo(toggle, {.dataDir = caseDir, .env = {{"NNOTES_CRASH_POINT", where[i]}}});
        EXPECT_EQ(run.result.signal, SIGKILL);
        EXPECT_TRUE(run.log.empty()) << "a line logged before its save returned";
        EXPECT_EQ(checkSurvivor(caseDir), oldFlags);
    }
}

TEST_F(CrashTest, KilledAtRandomMomentsLeavesOldOrNewFlags) {
    // How long a whole run takes here; the kills are spread over that span.
    const auto began = std::chrono::steady_clock::now();
    const KelvoRun clean = runKelvo(toggle, {.dataDir = freshCopy("clean")});
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    ASSERT_EQ(clean.result.exitCode, 0) << clean.result.err;

    std::mt19937 random(20240611);  // fixed, so a failure can be replayed
    std::uniform_int_distribution<long long> delay(1, std::max<long long>(2, span.count() * 3 / 2));
    int killed = 0;
    for (int i = 0; i < 12; ++i) {
        const std::chrono::milliseconds after{delay(random)};
        SCOPED_TRACE("killed after " + std::to_string(after.count()) + " ms");
        const std::string caseDir = freshCopy("kill-" + std::to_string(i));
        const KelvoRun run = runKelvo(toggle, {.dataDir = caseDir, .timeout = after});
        const std::string survived = checkSurvivor(caseDir);
        // A line is written only once its save is stored.
        if (!run.log.empty()) {
            EXPECT_EQ(run.log, std::vector<std::string>{actionLine(agentName, dbName, true)});
            EXPECT_EQ(survived, newFlags);
        }
        killed += run.result.timedOut ? 1 : 0;
        if (!run.result.timedOut) {
            EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
            EXPECT_EQ(survived, newFlags);
        }
    }
    std::cout << killed << " of 12 runs killed within " << span.count() << " ms\n";
}

}  // namespace
