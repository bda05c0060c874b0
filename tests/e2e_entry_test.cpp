// The process frame of the built kelvo: what each start-up and final failure prints, which
// runtime calls follow it, and the exit code the process ends with.
#include "nnotes/admin.h"
#include "nnotes/status.h"
#include "notes_runtime.h"
#include "support/journal.h"
#include "support/kelvo_run.h"
#include "support/runtime_fixture.h"
#include "support/runtime_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A run with a trace of its own and no log.
KelvoRun traceKelvo(const std::string& dataDir, const std::string& faults,
                    const std::vector<std::string>& args) {
    KelvoOptions options{.dataDir = dataDir, .logFile = "", .traceFile = "trace"};
    // An empty plan leaves NNOTES_FAULTS out of the run's settings altogether, instead of setting
    // it to an empty string.
    if (!faults.empty()) {
        options.env["NNOTES_FAULTS"] = faults;
    }
    return runKelvo(args, options);
}

// Keeps the lookup's number beside its text, because a failed start is judged by both: the text is
// what gets printed, the number is what the exit code is made from.
struct Lookup {
    std::string text;
    int result;
};

Lookup startupText(nnStatus status) {
    // The array is zeroed and the call is told 255, one less than its size, so text that fills all
    // 255 bytes still ends in a zero.
    char buffer[256] = "";
    const int result = nnStartupText(status, buffer, 255);
    return {buffer, result};
}

// The number nnFinalText returns is dropped: no row derives an exit code from it, since a final
// failure ends with -1 whatever its text lookup gives.
std::string finalText(nnStatus status) {
    char buffer[256] = "";
    nnFinalText(status, buffer, 255);
    return buffer;
}

// How a row expects the process to end. minusOne is seen from outside as 255, because an exit code
// keeps eight bits only; startupTextResult stands for the low byte of what the startup lookup
// returned.
enum class Exit { startupTextResult, zero, minusOne, one };
// framingAlone differs from nothing: the frame is printed around an empty text, so the output is
// not empty. That is what a lookup forced to a bare number leads to.
enum class Shown { nothing, startupText, finalText, framingAlone };

// A row pairs one fault plan and command line with all that must be seen from outside: output,
// exit code and closing runtime calls.
struct EntryCase {
    const char* faults;
    std::vector<std::string> args;  // "DB" stands for the fixture's database
    nnStatus status;                // the status whose text may be shown
    Shown shown;
    Exit exit;
    std::vector<std::string> tail;  // runtime calls from the failing one to the end
};

// Names the case by its fault plan and its arguments.
void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << "faults \"" << c.faults << "\", args";
    for (const auto& arg : c.args) {
        *os << ' ' << arg;
    }
}

// The TEST_F cases further down use this fixture too, but they must not call GetParam(), which has
// a value only inside the TEST_P instances.
class EntryFrame : public RuntimeTest, public ::testing::WithParamInterface<EntryCase> {
protected:
    EntryFrame() : RuntimeTest({.db = "agents.db", .agents = {{.name = "Nightly"}}}) {}
};

// A stray word runs the flow, which fails quietly on stdout: the task status is 0xFFFF.
const std::vector<std::string> failingTask{"stray"};
// Names an agent but no action, so the flow runs through, succeeds and prints nothing. Whatever
// such a run does print therefore comes from the frame around the task.
const std::vector<std::string> quietSuccess{"-d", "DB", "-a", "Nightly"};

TEST_P(EntryFrame, PrintsCallsAndExitsAsTheFrameRequires) {
    const EntryCase& c = GetParam();
    // GetParam() hands out a const row shared with the framework, so the placeholder is replaced
    // in a copy.
    std::vector<std::string> args = c.args;
    for (auto& arg : args) {
        if (arg == "DB") {
            arg = "agents.db";
        }
    }

    const KelvoRun run = traceKelvo(dir.path().string(), c.faults, args);

    // This lookup runs in the test's own process, while the fault plan is handed to kelvo. A row
    // that forces startupText can therefore not use startup.result and has to name its exit code
    // outright.
    const Lookup startup = startupText(c.status);
    switch (c.shown) {
        case Shown::nothing: EXPECT_EQ(run.result.out, ""); break;
        case Shown::startupText: EXPECT_EQ(run.result.out, framed(startup.text)); break;
        case Shown::finalText: EXPECT_EQ(run.result.out, framed(finalText(c.status))); break;
        case Shown::framingAlone: EXPECT_EQ(run.result.out, framed("")); break;
    }
    switch (c.exit) {
        // Masked because the system keeps just the low byte of an exit code: a result of 0x0101
        // would be seen as 1.
        case Exit::startupTextResult: EXPECT_EQ(run.result.exitCode, startup.result & 0xFF); break;
        case Exit::zero: EXPECT_EQ(run.result.exitCode, 0); break;
        case Exit::minusOne: EXPECT_EQ(run.result.exitCode, 255); break;
        case Exit::one: EXPECT_EQ(run.result.exitCode, 1); break;
    }
    // The trace is cut at the row's first call and compared to its very end, so a release that is
    // missing, out of order or made twice fails, and so does any further call.
    EXPECT_EQ(fromFirst(labelsOf(run.trace), c.tail.front()), c.tail);
    EXPECT_EQ(run.result.err.find("nnotes:"), std::string::npos) << run.result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, EntryFrame,
    // One case a row.
    // clang-format off
    ::testing::Values(
        EntryCase{"runtimeStart=0x1101", quietSuccess, 0x1101, Shown::startupText,
                  Exit::startupTextResult, {"runtimeStart", "startupText"}},
        // 0x8000 has bit 15 alone, and no code once masked: it is not printed, and it is no
        // success either.
        EntryCase{"runtimeStart=0x8000", quietSuccess, 0x8000, Shown::nothing,
                  Exit::startupTextResult, {"runtimeStart", "startupText"}},
        EntryCase{"argsAdopt=0x1101", quietSuccess, 0x1101, Shown::startupText,
                  Exit::startupTextResult, {"argsAdopt", "startupText", "runtimeStop"}},
        EntryCase{"argsAdopt=0x8000", quietSuccess, 0x8000, Shown::nothing,
                  Exit::startupTextResult, {"argsAdopt", "startupText", "runtimeStop"}},
        // A lookup value whose low byte is 0 would make the failed start exit 0: it exits -1.
        EntryCase{"runtimeStart=0x1101,startupText=0", quietSuccess, 0x1101, Shown::framingAlone,
                  Exit::minusOne, {"runtimeStart", "startupText"}},
        EntryCase{"runtimeStart=0x1101,startupText=256", quietSuccess, 0x1101,
                  Shown::framingAlone, Exit::minusOne, {"runtimeStart", "startupText"}},
        EntryCase{"runtimeStart=0x1101,startupText=257", quietSuccess, 0x1101,
                  Shown::framingAlone, Exit::one, {"runtimeStart", "startupText"}},
        EntryCase{"argsAdopt=0x9101,startupText=0", quietSuccess, 0x9101, Shown::nothing,
                  Exit::minusOne, {"argsAdopt", "startupText", "runtimeStop"}},
        EntryCase{"argsAdopt=0x1101,startupText=256", quietSuccess, 0x1101, Shown::framingAlone,
                  Exit::minusOne, {"argsAdopt", "startupText", "runtimeStop"}},
        EntryCase{"entryRegister=0x1101", quietSuccess, 0x1101, Shown::nothing, Exit::minusOne,
                  {"entryRegister", "argsRelease", "runtimeStop"}},
        EntryCase{"entryRegister=0x8000", quietSuccess, 0x8000, Shown::nothing, Exit::minusOne,
                  {"entryRegister", "argsRelease", "runtimeStop"}},
        EntryCase{"taskPrologue=0x1101", quietSuccess, 0x1101, Shown::finalText, Exit::minusOne,
                  {"taskPrologue", "finalText", "argsRelease", "runtimeStop"}},
        EntryCase{"taskPrologue=0x8000", quietSuccess, 0x8000, Shown::nothing, Exit::minusOne,
                  {"taskPrologue", "argsRelease", "runtimeStop"}},
        EntryCase{"taskPrologue=0x1101,finalText=0", quietSuccess, 0x1101, Shown::framingAlone,
                  Exit::minusOne, {"taskPrologue", "finalText", "argsRelease", "runtimeStop"}},
        EntryCase{"", quietSuccess, 0, Shown::nothing, Exit::zero,
                  {"taskEpilogue", "argsRelease", "runtimeStop"}},
        EntryCase{"", failingTask, 0xFFFF, Shown::nothing, Exit::minusOne,
                  {"taskEpilogue", "argsRelease", "runtimeStop"}},
        EntryCase{"taskEpilogue=0x1101", quietSuccess, 0x1101, Shown::finalText, Exit::minusOne,
                  {"taskEpilogue", "finalText", "argsRelease", "runtimeStop"}},
        EntryCase{"taskEpilogue=0x8000", quietSuccess, 0x8000, Shown::nothing, Exit::minusOne,
                  {"taskEpilogue", "argsRelease", "runtimeStop"}}),
    // clang-format on
    [](const ::testing::TestParamInfo<EntryCase>& info) {
        std::string name = *info.param.faults != '\0' ? info.param.faults : "noFault";
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name + (info.param.args == failingTask ? "_failingTask" : "_completedTask");
    });

// The stand-in refuses a trace, log or stats FIFO that nobody reads at once, before the task
// touches anything; with a reader, the run is a normal one and its lines reach the reader.
TEST_F(EntryFrame, AFifoSettingNeedsAReaderAndNeverBlocksTheStart) {
    const struct {
        std::string setting;
        nnStatus refused;
    } settings[] = {{"NNOTES_TRACE", nnotes::status::traceUnusable},
                    {"NNOTES_LOG", nnotes::status::logUnusable},
                    {"NNOTES_STATS", nnotes::status::statsUnusable}};
    for (const auto& [setting, refused] : settings) {
        SCOPED_TRACE(setting);
        ScopedDir scratch;
        const std::string db = scratch.file("agents.db");
        nnotes::admin::createDatabase(db);
        nnotes::admin::addAgent(db, {.name = "Nightly", .flags = "AB"});
        const std::string fifo = scratch.file("fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        RunOptions options;
        options.env = {{"NNOTES_DATA", scratch.path().string()}, {setting, fifo}};
        for (const auto& other : settings) {
            if (other.setting != setting) {
                options.unsetEnv.push_back(other.setting);
            }
        }
        options.unsetEnv.push_back("NNOTES_FAULTS");
        options.timeout = std::chrono::seconds(20);
        const std::vector<std::string> argv{
            builtProgram("kelvo"), "-d", "agents.db", "-a", "Nightly", "--enable"};

        const RunResult alone = runProcess(argv, options);
        EXPECT_FALSE(alone.timedOut);
        const Lookup text = startupText(refused);
        EXPECT_EQ(alone.out, framed(text.text));
        EXPECT_EQ(alone.exitCode, text.result);
        EXPECT_EQ(nnotes::admin::noteInfo(db, "Nightly").version, 1);

        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        const RunResult read = runProcess(argv, options);
        std::string got;
        char chunk[4096];
        for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;) {
            got.append(chunk, static_cast<std::size_t>(n));
        }
        ::close(reader);
        EXPECT_EQ(read.exitCode, 0) << read.err;
        EXPECT_EQ(read.out, "");
        const std::vector<std::string> lines = splitLines(got);
        if (setting == "NNOTES_LOG") {
            EXPECT_EQ(lines, splitLines(read.err));
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].ends_with("has been enabled")) << lines[0];
        } else if (setting == "NNOTES_STATS") {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].starts_with("locks=")) << lines[0];
        } else {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(), "runtimeStart 0");
            EXPECT_EQ(lines.back(), "runtimeStop");
        }
        EXPECT_EQ(nnotes::admin::noteInfo(db, "Nightly").version, 2);
    }
}

// A reader of standard error that went away costs the lines written after it, never the run: the
// saves, the runtime stop (which writes the stats line after the shutdown check) and the exit code
// are those of a run whose every line was read.
TEST_F(EntryFrame, StandardErrorWithoutItsReaderLosesLinesNotTheRun) {
    const struct {
        const char* name;
        ErrReader reader;
        std::map<std::string, std::string> env;
        std::vector<std::string> actions;
        bool refused;  // the start refuses a setting: its line is the one lost
    } cases[] = {
        {"closed before the run", ErrReader::closedBeforeRun, {}, {"--toggle"}, false},
        {"closed before a refused start",
         ErrReader::closedBeforeRun,
         {{"NNOTES_FAULTS", "x"}},
         {"--toggle"},
         true},
        // Closed once the first trace line came. The test cannot force the run's later writes to
        // come after the close: the first few lines may be in the pipe before it. It makes that
        // likely: three saves follow, each syncing the file, each with trace lines and a log line.
        {"closed after the first line",
         ErrReader::closedAfterFirstLine,
         {{"NNOTES_TRACE", "/dev/stderr"}},
         {"--enable", "--disable", "--toggle"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedDir scratch;
        const std::string db = scratch.file("agents.db");
        nnotes::admin::createDatabase(db);
        nnotes::admin::addAgent(db, {.name = "Nightly", .flags = "AB"});
        std::map<std::string, std::string> env = c.env;
        env["NNOTES_STATS"] = scratch.file("stats");
        std::vector<std::string> args{"-d", "agents.db", "-a", "Nightly"};
        args.insert(args.end(), c.actions.begin(), c.actions.end());

        const KelvoRun run =
            runKelvo(args, {.dataDir = scratch.path().string(), .env = env, .errReader = c.reader});

        EXPECT_EQ(run.result.signal, 0);
        const auto info = nnotes::admin::noteInfo(db, "Nightly");
        if (c.refused) {
            EXPECT_EQ(run.result.exitCode, startupText(nnotes::status::badFaultPlan).result);
            EXPECT_EQ(info.version, 1);
            continue;
        }
        EXPECT_EQ(run.result.exitCode, 0);
        EXPECT_EQ(info.version, static_cast<std::int64_t>(1 + c.actions.size()));
        EXPECT_EQ(nnotes::admin::agents(db).front().flags, "ABE");
        EXPECT_EQ(run.log.size(), c.actions.size());
        const std::vector<std::string> stats = readLines(scratch.file("stats"));
        EXPECT_EQ(stats.size(), 1u);
        EXPECT_TRUE(!stats.empty() && stats[0].starts_with("locks="));
        if (c.reader == ErrReader::closedAfterFirstLine) {
            EXPECT_EQ(splitLines(run.result.err).front(), "runtimeStart 0");
        }
    }
}

TEST_F(EntryFrame, RunsTheTaskBetweenPrologueAndEpilogueWithItsOwnStatusLine) {
    // Help keeps the task short, and it needs no database.
    const KelvoRun run = traceKelvo(dir.path().string(), "", {"-h"});
    ASSERT_EQ(run.result.exitCode, 0);

    const auto all = labelsOf(run.trace);
    // The first four calls belong to the frame. Those from moduleHandle on come after the prologue
    // and are the task's own, which sets up its status line before anything else.
    const std::vector<std::string> head{"runtimeStart",     "argsAdopt",        "entryRegister",
                                        "taskPrologue",     "moduleHandle",     "defaultsQuery",
                                        "statusLineDelete", "statusLineCreate", "defaultsSet",
                                        "statusTextSet"};
    // Room for the head and three closing calls without overlap; it also keeps the iterator
    // arithmetic below inside the list. What happens between the two is left open.
    ASSERT_GE(all.size(), head.size() + 3);
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + head.size()), head);
    EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()),
              (std::vector<std::string>{"taskEpilogue", "argsRelease", "runtimeStop"}));
}

}  // namespace
