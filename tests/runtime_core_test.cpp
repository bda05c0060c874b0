// The stand-in's core: the trace and journal, the log, the status texts, the data directory,
// the start-up family and the status lines.
#include "nnotes/admin.h"
#include "nnotes/setup.h"
#include "nnotes/status.h"
#include "support/files.h"
#include "support/run_process.h"
#include "support/runtime_fixture.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace status = nnotes::status;
using status::badHandle;
using status::fileMissing;

// Whether line starts with a "YYYY-MM-DD HH:MM:SS  " stamp.
bool stamped(const std::string& line) {
    // The stamp is 10 characters of date, a space, 8 of time and two spaces: 19 + 2 = 21. A line
    // counts as stamped when withoutTimestamp takes off exactly that many, so a line that comes
    // back whole fails the test.
    return withoutTimestamp(line).size() + 21 == line.size();
}

using TraceTest = RuntimeTest;

// Runs a few operations and compares the trace file and the in-memory journal with one list: both
// take one line a call, in call order, with the result in decimal. A planned failure is written
// like any other result.
TEST_F(TraceTest, EachCallAppendsItsLabelAndResult) {
    const std::string trace = dir.file("trace");
    // Only the second taskPrologue is planned to fail, so the first still answers 0 and the second
    // 0x222, which the trace shows as 546. Calls are counted for each label, so the runtimeStart
    // before them does not shift the count.
    nnotes::testbed::reset(settings({.faults = "taskPrologue@2=0x222", .trace = trace}));
    ASSERT_EQ(nnRuntimeStart(0, nullptr), 0);
    nnTaskPrologue(0, nullptr);
    nnTaskPrologue(0, nullptr);
    nnArgsRelease(0, nullptr);
    nnTaskEpilogue(0xFFFF);
    // The size given to nnStartupText leaves out the NUL, so 7 characters of text need these 8
    // bytes. The 23-character text is cut to 7, and that 7 is the result in the trace.
    char text[8];
    nnStartupText(fileMissing, text, 7);
    // argsRelease gives no result, so its line is the label alone. 0xFFFF appears as 65535, not as
    // a negative number.
    const std::vector<std::string> expected = {
        "runtimeStart 0", "taskPrologue 0",     "taskPrologue 546",
        "argsRelease",    "taskEpilogue 65535", "startupText 7",
    };
    EXPECT_EQ(readLines(trace), expected);
    EXPECT_EQ(nnotes::testbed::journal(), expected);
}

// Four processes append to one trace at the same time. A line that was written in pieces, or over
// another process's line, would show up as a wrong count or as a text that is neither of the two
// expected.
TEST_F(TraceTest, LinesFromConcurrentProcessesNeverInterleave) {
    const std::string trace = dir.file("trace");
    nnotes::testbed::reset(settings({.trace = trace}));
    // The start comes before the forks, so the children inherit a running core and the trace gets
    // one runtimeStart line, not one from each child.
    ASSERT_EQ(nnRuntimeStart(0, nullptr), 0);
    constexpr int children = 4;
    constexpr int calls = 2000;
    std::vector<pid_t> pids;
    for (int i = 0; i < children; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must leave through _exit: returning would run the rest of the test program a
        // second time, and a plain exit would run the handlers and flush the buffers it inherited
        // from the parent.
        if (pid == 0) {
            for (int c = 0; c < calls; ++c) {
                // No status line has this handle, so each call fails at once and does nothing but
                // trace. Odd children pass a text and even ones null, which mixes two different
                // results in the file.
                nnStatusTextSet(12345, i % 2 ? "x" : nullptr);
            }
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    for (const pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child that was killed by a signal has no exit code, so WIFEXITED is tested before
        // WEXITSTATUS is read.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<std::string> lines = readLines(trace);
    // One line for the start and 4 * 2000 from the children, 8001 in all; a lost or a split line
    // changes the number. Index 0 is the start's own line, so the loop below begins at 1.
    ASSERT_EQ(lines.size(), 1u + children * calls);
    for (std::size_t i = 1; i < lines.size(); ++i) {  // bad handle or bad argument
        ASSERT_TRUE(lines[i] == "statusTextSet 4361" || lines[i] == "statusTextSet 4368")
            << lines[i];
    }
}

using LogTest = RuntimeTest;

// Sends four messages and finds them in two places: the in-memory list holds the bare texts, while
// the file holds the same texts behind a stamp. Standard error is captured only to keep the
// messages out of the test's output.
TEST_F(LogTest, LinesAreStampedEndOnceAndReachTheLogFile) {
    const std::string log = dir.file("log");
    nnotes::testbed::reset(settings({.log = log}));
    ASSERT_EQ(nnRuntimeStart(0, nullptr), 0);
    // With its prefix this makes a message of 3007 characters, which has to arrive whole: a
    // formatter with a fixed buffer of a smaller size would cut it.
    const std::string longName(3000, 'n');
    ::testing::internal::CaptureStderr();
    nnLogMessage("Kelvo: agent '%s' has %d\n", 0, "Nightly", 2);
    nnLogMessage("no line end", 0);
    // The line end is trimmed from the finished text, so one that came in through an argument goes
    // too: the expected text is "100%d %s".
    nnLogMessage("%s", 0, "100%d %s\n");  // an argument is never taken as a format
    nnLogMessage("Kelvo: %s\n", 0, longName.c_str());
    ::testing::internal::GetCapturedStderr();
    const std::vector<std::string> texts = {"Kelvo: agent 'Nightly' has 2", "no line end",
                                            "100%d %s", "Kelvo: " + longName};
    EXPECT_EQ(nnotes::testbed::logLines(), texts);

    const std::vector<std::string> lines = readLines(log);
    ASSERT_EQ(lines.size(), texts.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(stamped(lines[i])) << lines[i];
        EXPECT_EQ(withoutTimestamp(lines[i]), texts[i]);
    }
}

TEST_F(LogTest, ALineOnStandardErrorEndsInOneNewline) {
    ::testing::internal::CaptureStderr();
    nnLogMessage("Kelvo: done\n", 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The newline is still on err here. It is counted on both sides of the comparison in stamped,
    // so it does not disturb the result.
    EXPECT_TRUE(stamped(err)) << err;
    EXPECT_EQ(withoutTimestamp(err), "Kelvo: done\n");
}

// Both the trace and the log may be a FIFO; the start never waits for its reader.
TEST_F(LogTest, AFifoTakesLinesOnlyWhileItHasAReader) {
    // Each round of the loop starts with no reader on the FIFO, adds one, and then takes it away.
    // The same FIFO serves both settings, since the first round closes its reader before the
    // second begins.
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const char* name : {"NNOTES_TRACE", "NNOTES_LOG"}) {
        SCOPED_TRACE(name);
        const bool log = std::string(name) == "NNOTES_LOG";
        nnotes::Config config = settings();
        (log ? config.log : config.trace) = fifo;
        nnotes::testbed::reset(config);
        ::testing::internal::CaptureStderr();
        // A blocking open of a FIFO for writing waits until a reader appears. None does in this
        // single thread, so a start that opened it that way would hang here instead of answering a
        // status.
        EXPECT_EQ(nnRuntimeStart(0, nullptr), log ? status::logUnusable : status::traceUnusable);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "nnotes: " + std::string(name) + " '" + fifo +
                      "': a FIFO that no process reads\n");

        // O_NONBLOCK lets this open return at once although nobody has the FIFO open for writing
        // yet. The reader must exist before the next start, which is then accepted without a reset
        // in between.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(nnRuntimeStart(0, nullptr), 0);
        nnLogMessage("Kelvo: through the pipe\n", 0);
        char got[4096];
        // The start and the message have returned, so their bytes already lie in the pipe and one
        // read is enough. The log round looks for the message behind its two spaces, the trace
        // round for the bare label of a call without a result.
        const ssize_t n = ::read(reader, got, sizeof got);
        ASSERT_GT(n, 0);
        const std::string text(got, static_cast<std::size_t>(n));
        EXPECT_NE(text.find(log ? "  Kelvo: through the pipe\n" : "logMessage\n"),
                  std::string::npos)
            << text;

        // A reader that went away costs the lines, not the process: one report, then quiet.
        ::close(reader);
        // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process;
        // where the signal is held off, the write fails with EPIPE, whose text is the "Broken
        // pipe" in the report below.
        nnLogMessage("Kelvo: nobody reads this\n", 0);
        nnLogMessage("Kelvo: nor this\n", 0);
        std::vector<std::string> reports;
        int logged = 0;
        // Messages carry a stamp on standard error and the core's own reports do not, which is how
        // the two are told apart here.
        for (const auto& line : splitLines(::testing::internal::GetCapturedStderr())) {
            if (stamped(line)) {
                ++logged;
            } else {
                reports.push_back(line);
            }
        }
        // The capture began before the start, so it holds the message that went through the pipe
        // and the two sent after the reader left. Messages reach standard error in both rounds,
        // whatever state the FIFO is in.
        EXPECT_EQ(logged, 3);
        // Two messages followed the loss of the reader, yet there is one report: the first failed
        // append is told and later ones stay silent.
        EXPECT_EQ(reports,
                  std::vector<std::string>{"nnotes: cannot append to " + std::string(name) +
                                           " file " + fifo + ": Broken pipe"});
    }
}

TEST_F(LogTest, ALogFileThatFillsUpIsReportedOnceAndTheRunGoesOn) {
    // Opening /dev/full succeeds and each write to it fails with ENOSPC. The start therefore goes
    // through, and the trouble shows only at the first message.
    nnotes::testbed::reset(settings({.log = "/dev/full"}));
    ASSERT_EQ(nnRuntimeStart(0, nullptr), 0);
    ::testing::internal::CaptureStderr();
    nnLogMessage("Kelvo: first\n", 0);
    nnLogMessage("Kelvo: second\n", 0);
    const std::vector<std::string> err = splitLines(::testing::internal::GetCapturedStderr());
    // Two messages and one report. The report stands between them, so a message is on standard
    // error before its append to the file is found to have failed.
    ASSERT_EQ(err.size(), 3u);
    EXPECT_EQ(withoutTimestamp(err[0]), "Kelvo: first");
    EXPECT_EQ(err[1],
              "nnotes: cannot append to NNOTES_LOG file /dev/full: No space left on device");
    EXPECT_EQ(withoutTimestamp(err[2]), "Kelvo: second");
    // The in-memory list does not depend on the file: it keeps both messages although neither
    // reached the disk.
    EXPECT_EQ(nnotes::testbed::logLines(),
              (std::vector<std::string>{"Kelvo: first", "Kelvo: second"}));
}

using TextTest = RuntimeTest;

TEST_F(TextTest, ErrorTextWritesKnownTextsOnly) {
    char buffer[260];
    // The result is the length of the text without its NUL: "Database file not found" has 23
    // characters. The size given, in contrast, does count the NUL.
    const std::uint16_t n = nnErrorText(0, fileMissing, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), "Database file not found");
    EXPECT_EQ(n, 23);
    // Only the code bits count.
    EXPECT_EQ(nnErrorText(0, fileMissing | nnNoPrintBit, buffer, sizeof buffer), 23);
    EXPECT_GT(nnErrorText(0, nnStatusItemAbsent, buffer, sizeof buffer), 0);
    EXPECT_GT(nnErrorText(0, nnStatusTryPlainLookup, buffer, sizeof buffer), 0);
    // Codes the stand-in never returns have no text, so the task shows its hexadecimal form.
    for (const nnStatus none :
         {nnStatus(0), nnStatusWrongMode, nnStatus(0x0222 | 0x0100), nnStatus(0x3FFF)}) {
        // The buffer still holds the text of the call before, so an unknown code has to empty it
        // as well as answer 0; otherwise the old text could be shown for the new code.
        EXPECT_EQ(nnErrorText(0, none, buffer, sizeof buffer), 0) << none;
        EXPECT_STREQ(buffer, "");
    }
    char small[6];
    // Of the 6 bytes one goes to the NUL, so 5 characters are written and counted.
    EXPECT_EQ(nnErrorText(0, fileMissing, small, sizeof small), 5);
    EXPECT_STREQ(small, "Datab");
}

TEST_F(TextTest, StartupAndFinalTextsAlwaysSaySomethingForAFailure) {
    // Both functions have the same signature and have to give the same answers, so one body checks
    // them in turn. Unlike nnErrorText they name an unknown code instead of answering 0.
    for (auto lookup : {&nnStartupText, &nnFinalText}) {
        char buffer[256] = "";
        EXPECT_EQ(lookup(fileMissing, buffer, 255), 23);
        EXPECT_STREQ(buffer, "Database file not found");
        // The top bit is not part of the code, so 0x8201 is shown as 0x0201. The text is 15
        // characters up to the number and 6 for the number, 21 in all.
        EXPECT_EQ(lookup(0x8201, buffer, 255), 21);
        EXPECT_STREQ(buffer, "Unknown status 0x0201");
        // size counts the text alone; the NUL comes after it.
        EXPECT_EQ(lookup(0x1234, buffer, 3), 3);
        EXPECT_STREQ(buffer, "Unk");
        EXPECT_EQ(lookup(0, buffer, 255), 0);
        EXPECT_STREQ(buffer, "");
    }
}

TEST_F(TextTest, NoBufferOrNoRoomGetsNoText) {
    // The literal is split because a hexadecimal escape takes as many hex digits as follow:
    // written in one piece, a, b and c would be read as part of \x05. The length 5 passed below
    // covers the two bytes and the three letters, without the literal's NUL.
    const char value[] = "\x00\x05"
                         "abc";
    EXPECT_EQ(nnErrorText(0, fileMissing, nullptr, 8), 0);
    EXPECT_EQ(nnValueToText(nnTypeText, value, 5, ';', 0, 0, nullptr, 8), 0);
    char untouched[1] = {'#'};
    // Here the size includes the NUL, so 0 leaves room for nothing, not even an empty string, and
    // the byte must stay as it was.
    EXPECT_EQ(nnErrorText(0, fileMissing, untouched, 0), 0);
    EXPECT_EQ(nnValueToText(nnTypeText, value, 5, ';', 0, 0, untouched, 0), 0);
    EXPECT_EQ(untouched[0], '#');
    for (auto lookup : {&nnStartupText, &nnFinalText}) {
        EXPECT_EQ(lookup(fileMissing, nullptr, 8), 0);
        // size counts the text alone: without room for any, the NUL is all that is written.
        char nul[1] = {'#'};
        EXPECT_EQ(lookup(fileMissing, nul, 0), 0);
        EXPECT_EQ(nul[0], '\0');
    }
}

using StartTest = RuntimeTest;

TEST_F(StartTest, DataDirectoryMustBeADirectory) {
    const std::string file = dir.file("plain");
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        std::fclose(f);
    }
    // One path does not exist and the other is a regular file; both get the same status.
    for (const std::string& data : {dir.file("missing"), file}) {
        SCOPED_TRACE(data);
        nnotes::testbed::reset(settings({.data = data}));
        EXPECT_EQ(nnRuntimeStart(0, nullptr), status::noDataDir);
    }
    std::filesystem::create_directory(dir.path() / "sub");
    nnotes::admin::createDatabase(dir.file("sub/x.db"));
    // This path names sub by a detour. If it were kept as typed, a comparison with the resolved
    // path of x.db would not find the directory at its front.
    const std::string roundabout = dir.file("sub/../sub/.");
    nnotes::testbed::reset(settings({.data = roundabout}));
    EXPECT_EQ(nnRuntimeStart(0, nullptr), 0);
    // Kept canonical: a file inside it is named relative to it.
    nnDbHandle db = 0;
    // A bare name is looked up in the data directory, which is sub here. The full path from
    // nnDbPath is then split to get back the part below that directory.
    ASSERT_EQ(nnDbOpen("x.db", &db), 0);
    char path[256] = "";
    char part[256] = "";
    ASSERT_EQ(nnDbPath(db, path, nullptr), 0);
    ASSERT_EQ(nnPathSplit(path, nullptr, nullptr, part), 0);
    EXPECT_STREQ(part, "x.db");
    nnDbClose(db);
}

TEST_F(StartTest, AnUnwritableTraceOrLogStopsTheStart) {
    for (const char* name : {"NNOTES_TRACE", "NNOTES_LOG"}) {
        SCOPED_TRACE(name);
        const bool log = std::string(name) == "NNOTES_LOG";
        nnotes::Config config = settings();
        (log ? config.log : config.trace) = dir.file("no/such/dir/file");
        nnotes::testbed::reset(config);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(nnRuntimeStart(0, nullptr), log ? status::logUnusable : status::traceUnusable);
        ::testing::internal::GetCapturedStderr();
    }
    // A refused start leaves nothing behind that blocks the next one once the settings are good
    // again.
    nnotes::testbed::reset(settings());
    EXPECT_EQ(nnRuntimeStart(0, nullptr), 0);
}

// Only the files that a failed start made itself go with it: a later start that fails leaves
// those an earlier one made, and the lines they took.
TEST_F(StartTest, AFailedStartKeepsTheFilesAnEarlierStartMade) {
    const std::string log = dir.file("log");
    const std::string stats = dir.file("stats");
    nnotes::testbed::reset(settings({.log = log, .stats = stats}));
    ASSERT_EQ(nnRuntimeStart(0, nullptr), 0);
    ::testing::internal::CaptureStderr();
    nnLogMessage("Kelvo: first run\n", 0);
    nnRuntimeStop();
    ::testing::internal::GetCapturedStderr();
    // There is no reset before this, so the second start uses the same log and stats files. The
    // plan makes it fail with a status of its own, after the first run has left one line in each
    // file.
    ASSERT_TRUE(nnotes::testbed::setFaultPlan("runtimeStart=0x1101"));
    EXPECT_EQ(nnRuntimeStart(0, nullptr), 0x1101);
    // One line is the message of the first run, and the one in stats was written by its stop. The
    // failed start has neither removed the files nor added to them.
    EXPECT_EQ(readLines(log).size(), 1u);
    EXPECT_EQ(readLines(stats).size(), 1u);
}

// A program whose own set-up of SQLite failed (one thread, its allocator) runs on none: every start
// is refused with one line that names the step. In a child, since the failure stays the process's.
TEST_F(StartTest, ASqliteSetUpThatFailedRefusesEveryStart) {
    const std::string err = dir.file("err");
    const pid_t child = fork();
    if (child == 0) {
        // The child's standard error goes to a file, which the parent can read after the child has
        // ended.
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        nnotes::sqliteSetUpFailed("one thread", 21);     // SQLITE_MISUSE
        nnotes::sqliteSetUpFailed("its own memory", 7);  // only the first is told
        bool refused = true;
        // Each round resets the core first, which shows that a reset does not clear the failure.
        // The result must stay the refusal in both rounds for the child to exit with 0.
        for (int start = 0; start < 2; ++start) {
            nnotes::testbed::reset(settings());
            refused = refused && nnRuntimeStart(0, nullptr) == nnotes::status::sqliteSetUp;
        }
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string line =
        "nnotes: SQLite could not be set up (one thread): bad parameter or other API misuse\n";
    // One copy of the line for each of the two starts. It names the step recorded first; the
    // second one, "its own memory", is not mentioned.
    EXPECT_EQ(readFile(err), line + line);
}

TEST_F(StartTest, TheFamilyAnswersAsTheFrameExpects) {
    ASSERT_EQ(nnRuntimeStart(0, nullptr), 0);
    char arg0[] = "kelvo";
    char* argv[] = {arg0, nullptr};
    int argc = 0;
    char** adopted = nullptr;
    // argc starts at 0 and adopted at null, so the values checked below can only have come from
    // this call.
    EXPECT_EQ(nnArgsAdopt(1, argv, &argc, &adopted), 0);
    EXPECT_EQ(argc, 1);
    ASSERT_NE(adopted, argv);  // a copy of its own, kept by the stand-in
    EXPECT_STREQ(adopted[0], "kelvo");
    EXPECT_EQ(adopted[1], nullptr);
    EXPECT_EQ(nnEntryRegister(nullptr, 1, argv, 0, 0), status::badArgument);
    // A lambda without captures converts to the plain function pointer that the call takes. Only a
    // null entry is refused.
    EXPECT_EQ(nnEntryRegister([](int, char**) { return 0; }, 1, argv, 0, 0), 0);
    EXPECT_EQ(nnTaskPrologue(1, argv), 0);
    nnModule module = 0;
    EXPECT_EQ(nnModuleHandle(&module, 0, 0), 0);
    EXPECT_NE(module, 0u);
    // The epilogue hands back the status it is given, unchanged: success, all 16 bits set, and an
    // ordinary error.
    for (const nnStatus s : {nnStatus(0), nnStatus(0xFFFF), fileMissing}) {
        EXPECT_EQ(nnTaskEpilogue(s), s);
    }
}

TEST_F(StartTest, StatusLinesFollowTheTaskMainsSteps) {
    ASSERT_EQ(nnRuntimeStart(0, nullptr), 0);
    nnModule module = 0;
    nnStatusLine old = 0;
    // A start makes a default status line, and this query is how the task gets its handle so that
    // it can replace it with its own.
    ASSERT_EQ(nnDefaultsQuery(&module, &old), 0);
    EXPECT_NE(old, 0u);
    EXPECT_EQ(nnStatusLineDelete(old), 0);
    nnStatusLine line = 0;
    ASSERT_EQ(nnStatusLineCreate("Kelvo", &line), 0);
    EXPECT_EQ(nnDefaultsSet(module, line), 0);
    EXPECT_EQ(nnStatusTextSet(line, "Initialising"), 0);
    using Lines = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(nnotes::testbed::statusLines(), (Lines{{"Kelvo", "Initialising"}}));
    nnStatusLine current = 0;
    EXPECT_EQ(nnDefaultsQuery(&module, &current), 0);
    EXPECT_EQ(current, line);

    // The first line is gone while a second one exists. Its handle must not have been given to the
    // new line, or these calls would act on that line instead of being refused.
    EXPECT_EQ(nnStatusLineDelete(old), badHandle);
    EXPECT_EQ(nnStatusTextSet(old, "x"), badHandle);
    EXPECT_EQ(nnDefaultsSet(module, old), badHandle);
    // A new start begins with the default line alone.
    ASSERT_EQ(nnRuntimeStart(0, nullptr), 0);
    // This start came without a stop before it, and still the "Kelvo" line is gone and the
    // defaults are back.
    EXPECT_EQ(nnotes::testbed::statusLines(), (Lines{{"Task", ""}}));
}

using ShutdownTest = RuntimeTest;

TEST_F(ShutdownTest, StopReportsWhatIsStillOpenAndReleasesIt) {
    const std::string db = dir.file("sample.db");
    nnotes::admin::createDatabase(db);
    ASSERT_EQ(nnRuntimeStart(0, nullptr), 0);
    nnDbHandle handle = 0;
    ASSERT_EQ(nnDbOpen(db.c_str(), &handle), 0);
    ::testing::internal::CaptureStderr();
    // The database is left open on purpose, so the stop has one thing to report and to release.
    nnRuntimeStop();
    const std::vector<std::string> lines = splitLines(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 can match only at the very start, so this tests for the prefix.
    EXPECT_EQ(lines[0].rfind("nnotes: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("sample.db"), std::string::npos) << lines[0];
    EXPECT_EQ(nnotes::testbed::openResources(), std::vector<std::string>{});

    // A clean run says nothing.
    ASSERT_EQ(nnRuntimeStart(0, nullptr), 0);
    ASSERT_EQ(nnDbOpen(db.c_str(), &handle), 0);
    nnDbClose(handle);
    ::testing::internal::CaptureStderr();
    nnRuntimeStop();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// NNOTES_STATS takes one line a run, at the stop: what the file layer saw of the run, a save's
// writes, syncs and its journal's delete among it.
TEST_F(ShutdownTest, StopAppendsWhatTheFileLayerSawToTheStatsFile) {
    const std::string db = dir.file("sample.db");
    const std::string stats = dir.file("stats");
    nnotes::admin::createDatabase(db);
    const nnNoteId id = nnotes::admin::addAgent(db, {.name = "Report"});
    for (int run = 1; run <= 2; ++run) {
        // The reset comes after the database was prepared and again before the second run. deletes
        // is 1 in both runs, so the counts cover one run each and do not add up.
        nnotes::testbed::reset(settings({.stats = stats}));
        ASSERT_EQ(nnRuntimeStart(0, nullptr), 0);
        nnDbHandle handle = 0;
        nnNoteHandle note = 0;
        ASSERT_EQ(nnDbOpen(db.c_str(), &handle), 0);
        ASSERT_EQ(nnNoteOpen(handle, id, 0, &note), 0);
        ASSERT_EQ(nnNoteUpdate(note, 0), 0);
        nnNoteClose(note);
        nnDbClose(handle);
        // The counts are taken once everything is closed and before the stop. They must equal the
        // line that the stop writes.
        const auto c = nnotes::testbed::fileCounts();
        EXPECT_GT(c.lockCycles, 1);
        EXPECT_GT(c.writes, 1);
        EXPECT_GT(c.syncs, 1);
        EXPECT_EQ(c.deletes, 1);  // the save's journal
        EXPECT_GT(c.pagesChecked, 0);
        nnRuntimeStop();
        const std::vector<std::string> lines = readLines(stats);
        // The file is appended to, so it has one line after the first run and two after the
        // second; back() is the line of the run just ended.
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(run));
        const auto field = [](const char* name, long long value) {
            return std::string(name) + "=" + std::to_string(value);
        };
        // points is the sum of writes, syncs, truncates and deletes: 6, 4, 0 and 1 would give
        // points=11. Lock cycles and checked pages are not part of it.
        EXPECT_EQ(lines.back(), field("locks", c.lockCycles) + " " + field("writes", c.writes) +
                                    " " + field("syncs", c.syncs) + " " +
                                    field("truncates", c.truncates) + " " +
                                    field("deletes", c.deletes) + " " +
                                    field("points", c.writes + c.syncs + c.truncates + c.deletes) +
                                    " " + field("pages_checked", c.pagesChecked));
    }
}

}  // namespace
