// Several processes on one database: concurrent updates of one note, and a writer killed at
// each point of its update's file stream.
#include "support/runtime_fixture.h"
#include "support/scoped_dir.h"

#include "nnotes/status.h"

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

using namespace nnotes;
namespace status = nnotes::status;

namespace {

using ConcurrencyTest = DbFixture;

// Opens the note, rewrites its flags to `flags` with a few extra items, saves it; the status.
nnStatus rewriteFlags(const std::string& db, nnNoteId id, const std::string& flags,
                      int readyFd = -1, int goFd = -1) {
    nnDbHandle handle = 0;
    nnNoteHandle note = 0;
    nnStatus result = nnDbOpen(db.c_str(), &handle);
    if (result == 0) {
        result = nnNoteOpen(handle, id, 2, &note);
    }
    char byte = 0;
    // The ready byte goes out even when an open failed, so the parent's count of two still
    // completes. With both descriptors at -1 the handshake is skipped.
    if (readyFd >= 0 && (write(readyFd, "r", 1) != 1 || read(goFd, &byte, 1) != 1)) {
        result = 0xFFF;
    }
    if (result == 0) {
        // Deleting first and appending last moves the flags to the end. Three items become 3 - 1 +
        // 3 + 1 = 6, which both tests count on.
        nnItemDelete(note, "$AssistFlags", 12);
        for (const char* extra : {"One", "Two", "Three"}) {
            nnItemAppend(note, 0, extra, static_cast<std::uint16_t>(strlen(extra)), nnTypeText, "x",
                         1);
        }
        nnItemAppend(note, 5, "$AssistFlags", 12, nnTypeText, flags.data(),
                     static_cast<std::uint32_t>(flags.size()));
        result = nnNoteUpdate(note, 0);
    }
    nnNoteClose(note);
    nnDbClose(handle);
    return result;
}

// Runs work in a child process; its exit status, or 128 + the signal that ended it.
template <typename Work>
pid_t spawn(Work&& work) {
    const pid_t pid = fork();
    if (pid == 0) {
        // _exit keeps the child from running the parent's exit handlers, flushing its copied stdio
        // buffers or returning into the test runner.
        _exit(work());
    }
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(ConcurrencyTest, OfTwoProcessesUpdatingOneNoteOneWinsAndTheOtherGetsTheConflict) {
    const nnNoteId id = addAgent("Report", "AE");
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (const char* flags : {"first", "second"}) {
        children.push_back(spawn([&, flags] {
            // Both have read the note before either writes.
            const nnStatus result = rewriteFlags(db, id, flags, ready[1], go[0]);
            // Exit statuses stay small: 0 for the winner, 1 for the conflict, 2 for anything else,
            // so an unrelated failure cannot pass as the conflict.
            return result == 0 ? 0 : result == status::conflict ? 1 : 2;
        }));
    }
    char byte = 0;
    for (int i = 0; i < 2; ++i) {
        // One byte per child: after two reads both have finished their opens, and neither can go
        // on before the parent writes.
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
    }
    // Each child reads a single byte, so two bytes release both.
    ASSERT_EQ(write(go[1], "gg", 2), 2);
    std::vector<int> results;
    for (const pid_t child : children) {
        results.push_back(waitFor(child));
    }
    for (int fd : {ready[0], ready[1], go[0], go[1]}) {
        close(fd);
    }
    // Which child wins depends on scheduling, so only the sorted pair is fixed. Two successes
    // would give {0, 0}.
    std::sort(results.begin(), results.end());
    ASSERT_EQ(results, (std::vector<int>{0, 1}));
    EXPECT_EQ(admin::noteInfo(db, "Report").version, 2);
    const std::string flags = flagsOf("Report").value_or("<absent>");
    EXPECT_TRUE(flags == "first" || flags == "second") << flags;
    EXPECT_EQ(admin::items(db, "Report").size(), 6U);
}

// A database at file with the one agent the writer rewrites; its note's id.
nnNoteId makeDb(const std::string& file) {
    admin::createDatabase(file);
    return admin::addAgent(file, {.name = "Report", .flags = "AE"});
}

// The journal's delete is a save's last point and its commit: a writer killed at any point, that
// one included, leaves the note as it was, and the next writer saves over it.
TEST_F(ConcurrencyTest, AWriterKilledAtAnyPointOfItsFilesLeavesTheNoteAsItWas) {
    ScopedDir clean;
    const std::string measured = clean.file("clean.db");
    const nnNoteId measuredId = makeDb(measured);
    nnotes::testbed::reset(settings());
    ASSERT_EQ(nnRuntimeStart(0, nullptr), 0);
    ASSERT_EQ(rewriteFlags(measured, measuredId, "changed"), 0);
    const long long points = nnotes::testbed::fileCounts().points();
    nnRuntimeStop();
    ASSERT_GT(points, 4);

    for (long long point = 1; point <= points; ++point) {
        SCOPED_TRACE("point " + std::to_string(point) + " of " + std::to_string(points));
        ScopedDir scratch;
        const std::string file = scratch.file("crash.db");
        const nnNoteId id = makeDb(file);
        const pid_t child = spawn([&] {
            nnotes::testbed::reset(settings({.crashPoint = std::to_string(point)}));
            // The start takes the setting up, as it does in the process the crash test kills.
            if (nnRuntimeStart(0, nullptr) != 0) {
                return 2;
            }
            return static_cast<int>(rewriteFlags(file, id, "changed") != 0);
        });
        EXPECT_EQ(waitFor(child), 128 + SIGKILL);

        const auto items = admin::items(file, "Report");
        ASSERT_EQ(items.size(), 3U);
        EXPECT_EQ(items[1].name, "$AssistFlags");
        EXPECT_EQ(items[1].data, "AE");
        EXPECT_EQ(admin::noteInfo(file, "Report").version, 1);
        EXPECT_EQ(rewriteFlags(file, id, "again"), 0);
    }
}

}  // namespace
