// The stand-in's settings as the built kelvo meets them: each unusable value refuses the start with
// its status text, one line on standard error that names it, and nothing written anywhere else.
#include "nnotes/admin.h"
#include "nnotes/status.h"
#include "notes_runtime.h"
#include "support/files.h"
#include "support/kelvo_run.h"
#include "support/runtime_fixture.h"
#include "support/runtime_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace status = nnotes::status;

// In a case's values and line, {dir} stands for the scratch directory. It holds an empty folder,
// a FIFO that nobody reads, a plain file, and the data directory with the database.
const std::string plainText = "a line from before\n";
// In a case's values and line, {dir} stands for the scratch directory. It holds an empty folder,
// a FIFO that nobody reads, a plain file, and the data directory with the database.
struct SettingCase {
    // Becomes the last part of the test's name through the generator that closes the suite, so
    // GoogleTest needs it unique among the cases and made of ASCII letters and digits alone.
    const char* name;
    // Laid over usable() key by key: NNOTES_LOG replaces the path given there, while
    // NNOTES_FAULTS, which usable() leaves out, is added.
    std::map<std::string, std::string> settings;  // in place of the usable ones
    // The expected exit code, standard output and first trace line are all worked out from this
    // one value.
    nnStatus status;
    std::string line;  // on standard error, without its line end
};

// The refusal line of an NNOTES_CRASH_POINT whose value shows as shown.
std::string crashPointRefusal(const std::string& shown) {
    return "nnotes: NNOTES_CRASH_POINT '" + shown +
           "': not a point of the file stream: N, write@N, sync@N, truncate@N or delete@N, "
           "N from 1";
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SettingCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const SettingCase& c, std::ostream* os) {
    *os << c.name;
}

// Works on its own copy of the text. With dir "/tmp/a", "{dir}/no/log" becomes "/tmp/a/no/log"; a
// text without the mark comes back unchanged.
std::string expanded(std::string text, const std::string& dir) {
    for (auto at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at)) {
        // 5 is the length of "{dir}".
        text.replace(at, 5, dir);
        // The search goes on behind the inserted path. Starting again at its beginning would never
        // end if the path itself held the mark.
        at += dir.size();
    }
    return text;
}

class SettingRefused : public RuntimeTest, public ::testing::WithParamInterface<SettingCase> {
protected:
    // The database lies inside the "data" folder that usable() names as NNOTES_DATA, and holds the
    // one agent both tests try to enable.
    SettingRefused() : RuntimeTest({.db = "data/agents.db", .agents = {{.name = "Nightly"}}}) {}

    void SetUp() override {
        RuntimeTest::SetUp();
        std::filesystem::create_directory(dir.path() / "folder");
        ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
        writeFile(dir.file("plain"), plainText);
    }

    // Every setting usable, each file of its own in the scratch directory.
    std::map<std::string, std::string> usable() const {
        // NNOTES_FAULTS and NNOTES_CRASH_POINT are absent, so they reach the run only when a case
        // sets them.
        return {{"NNOTES_DATA", dir.file("data")},
                {"NNOTES_TRACE", dir.file("trace")},
                {"NNOTES_LOG", dir.file("log")},
                {"NNOTES_STATS", dir.file("stats")}};
    }
};

TEST_P(SettingRefused, StopsTheStartWithItsTextAndOneLineNamingIt) {
    const SettingCase& c = GetParam();
    const std::string scratch = dir.path().string();
    std::map<std::string, std::string> env = usable();
    for (const auto& [name, value] : c.settings) {
        env[name] = expanded(value, scratch);
    }
    const std::string data = env["NNOTES_DATA"];
    env.erase("NNOTES_DATA");
    const std::string stored = readFile(db);

    const KelvoRun run = runKelvo({"-d", db, "-a", "Nightly", "--enable"},
                                  {.dataDir = data, .env = env, .logFile = "", .traceFile = ""});

    char text[256] = "";
    const int length = nnStartupText(c.status, text, 255);
    EXPECT_EQ(run.result.exitCode, length & 0xFF);
    EXPECT_EQ(run.result.out, framed(text));
    EXPECT_EQ(run.result.err, expanded(c.line, scratch) + '\n');
    // A usable trace records the refused start; nothing else takes a byte.
    if (!c.settings.contains("NNOTES_TRACE")) {
        EXPECT_EQ(readLines(dir.file("trace")),
                  (std::vector<std::string>{"runtimeStart " + std::to_string(c.status),
                                            "startupText " + std::to_string(length)}));
    }
    // No log or stats file is left behind, and none that was there before is touched.
    EXPECT_FALSE(std::filesystem::exists(dir.file("log")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("stats")));
    EXPECT_EQ(readFile(dir.file("plain")), plainText);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "folder"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
    EXPECT_EQ(readFile(db), stored);
    EXPECT_FALSE(std::filesystem::exists(db + "-journal"));
    EXPECT_EQ(nnotes::admin::noteInfo(db, "Nightly").version, 1);
}

// The tail shared by the missing-folder cases. It is a plain pointer, so each of them wraps its
// first part in std::string to join the two.
constexpr const char* noFolder = "cannot be created: No such file or directory";

INSTANTIATE_TEST_SUITE_P(
    EachWay, SettingRefused,
    // One case a row.
    // clang-format off
    ::testing::Values(
        SettingCase{"traceInAMissingFolder", {{"NNOTES_TRACE", "{dir}/no/such/trace"}},
                    status::traceUnusable,
                    std::string("nnotes: NNOTES_TRACE '{dir}/no/such/trace': ") + noFolder},
        SettingCase{"traceAFolder", {{"NNOTES_TRACE", "{dir}/folder"}}, status::traceUnusable,
                    "nnotes: NNOTES_TRACE '{dir}/folder': is a directory"},
        SettingCase{"traceAFifoWithoutReader", {{"NNOTES_TRACE", "{dir}/fifo"}},
                    status::traceUnusable,
                    "nnotes: NNOTES_TRACE '{dir}/fifo': a FIFO that no process reads"},
        SettingCase{"logInAMissingFolder", {{"NNOTES_LOG", "{dir}/no/log"}}, status::logUnusable,
                    std::string("nnotes: NNOTES_LOG '{dir}/no/log': ") + noFolder},
        SettingCase{"logAFolder", {{"NNOTES_LOG", "{dir}/folder/"}}, status::logUnusable,
                    "nnotes: NNOTES_LOG '{dir}/folder/': is a directory"},
        SettingCase{"logAFifoWithoutReader", {{"NNOTES_LOG", "{dir}/fifo"}}, status::logUnusable,
                    "nnotes: NNOTES_LOG '{dir}/fifo': a FIFO that no process reads"},
        SettingCase{"statsInAMissingFolder", {{"NNOTES_STATS", "{dir}/no/stats"}},
                    status::statsUnusable,
                    std::string("nnotes: NNOTES_STATS '{dir}/no/stats': ") + noFolder},
        SettingCase{"statsAFolder", {{"NNOTES_STATS", "{dir}/folder"}}, status::statsUnusable,
                    "nnotes: NNOTES_STATS '{dir}/folder': is a directory"},
        SettingCase{"statsAFifoWithoutReader", {{"NNOTES_STATS", "{dir}/fifo"}},
                    status::statsUnusable,
                    "nnotes: NNOTES_STATS '{dir}/fifo': a FIFO that no process reads"},
        SettingCase{"pathWithAControlCharacter", {{"NNOTES_LOG", "{dir}/no/\x1b[2Jlog\n"}},
                    status::logUnusable,
                    std::string("nnotes: NNOTES_LOG '{dir}/no/\\x1B[2Jlog\\x0A': ") + noFolder},
        SettingCase{"planNamingNoOperation", {{"NNOTES_FAULTS", "dbOpen=1,noteUpdat=5"}},
                    status::badFaultPlan,
                    "nnotes: NNOTES_FAULTS 'dbOpen=1,noteUpdat=5': entry 'noteUpdat=5' names no "
                    "operation"},
        SettingCase{"planFailingAResultlessCall", {{"NNOTES_FAULTS", "dbClose@2+=1"}},
                    status::badFaultPlan,
                    "nnotes: NNOTES_FAULTS 'dbClose@2+=1': entry 'dbClose@2+=1' names an "
                    "operation that cannot fail"},
        SettingCase{"planValueTooBigForAStatus", {{"NNOTES_FAULTS", "noteUpdate=0x10000"}},
                    status::badFaultPlan,
                    "nnotes: NNOTES_FAULTS 'noteUpdate=0x10000': entry 'noteUpdate=0x10000' gives "
                    "a value that does not fit"},
        SettingCase{"planValueTooBigForANumber",
                    {{"NNOTES_FAULTS", "startupText=99999999999999999999"}}, status::badFaultPlan,
                    "nnotes: NNOTES_FAULTS 'startupText=99999999999999999999': entry "
                    "'startupText=99999999999999999999' gives a value that does not fit"},
        SettingCase{"planGivingAStatusZero",
                    {{"NNOTES_FAULTS", "agentIsEnabled=0,noteUpdate=0x0"}}, status::badFaultPlan,
                    "nnotes: NNOTES_FAULTS 'agentIsEnabled=0,noteUpdate=0x0': entry "
                    "'noteUpdate=0x0' gives the value 0, which is no failure"},
        SettingCase{"planWithCallZero", {{"NNOTES_FAULTS", "dbOpen@0=1"}}, status::badFaultPlan,
                    "nnotes: NNOTES_FAULTS 'dbOpen@0=1': entry 'dbOpen@0=1' does not parse"},
        SettingCase{"planWithAnEmptyEntry", {{"NNOTES_FAULTS", "dbOpen=1,"}},
                    status::badFaultPlan,
                    "nnotes: NNOTES_FAULTS 'dbOpen=1,': entry '' does not parse"},
        SettingCase{"planWithAControlCharacter", {{"NNOTES_FAULTS", "dbOpen=1\tx"}},
                    status::badFaultPlan,
                    "nnotes: NNOTES_FAULTS 'dbOpen=1\\x09x': entry 'dbOpen=1\\x09x' does not parse"},
        SettingCase{"dataMissing", {{"NNOTES_DATA", "{dir}/nowhere"}}, status::noDataDir,
                    "nnotes: NNOTES_DATA '{dir}/nowhere': no such directory"},
        SettingCase{"dataAFile", {{"NNOTES_DATA", "{dir}/plain"}}, status::noDataDir,
                    "nnotes: NNOTES_DATA '{dir}/plain': not a directory"},
        SettingCase{"crashPointZero", {{"NNOTES_CRASH_POINT", "0"}},
                    status::badCrashPoint,
                    crashPointRefusal("0")},
        SettingCase{"crashPointSigned", {{"NNOTES_CRASH_POINT", "+3"}},
                    status::badCrashPoint,
                    crashPointRefusal("+3")},
        SettingCase{"crashPointNegative", {{"NNOTES_CRASH_POINT", "-1"}},
                    status::badCrashPoint,
                    crashPointRefusal("-1")},
        SettingCase{"crashPointOfNoKind", {{"NNOTES_CRASH_POINT", "fsync@2"}},
                    status::badCrashPoint,
                    crashPointRefusal("fsync@2")},
        SettingCase{"crashPointOfAKindWithoutN", {{"NNOTES_CRASH_POINT", "sync@"}},
                    status::badCrashPoint,
                    crashPointRefusal("sync@")},
        SettingCase{"crashPointOfTwoKinds", {{"NNOTES_CRASH_POINT", "write@sync@3"}},
                    status::badCrashPoint,
                    crashPointRefusal("write@sync@3")},
        SettingCase{"crashPointOfAKindAtZero", {{"NNOTES_CRASH_POINT", "write@0"}},
                    status::badCrashPoint,
                    crashPointRefusal("write@0")},
        SettingCase{"crashPointTooLarge", {{"NNOTES_CRASH_POINT", "9223372036854775808"}},
                    status::badCrashPoint,
                    crashPointRefusal("9223372036854775808")},
        SettingCase{"crashPointWithALineEnd", {{"NNOTES_CRASH_POINT", "3\n"}},
                    status::badCrashPoint,
                    crashPointRefusal("3\\x0A")},
        // Several unusable: only the first in the start's order is told.
        SettingCase{"traceBeforeAll",
                    {{"NNOTES_TRACE", "{dir}/folder"}, {"NNOTES_FAULTS", "x"},
                     {"NNOTES_DATA", "{dir}/plain"}, {"NNOTES_CRASH_POINT", "x"},
                     {"NNOTES_LOG", "{dir}/fifo"}, {"NNOTES_STATS", "{dir}/no/stats"}},
                    status::traceUnusable, "nnotes: NNOTES_TRACE '{dir}/folder': is a directory"},
        SettingCase{"planBeforeDataCrashPointStatsAndLog",
                    {{"NNOTES_FAULTS", "x"}, {"NNOTES_DATA", "{dir}/plain"},
                     {"NNOTES_CRASH_POINT", "x"}, {"NNOTES_LOG", "{dir}/fifo"},
                     {"NNOTES_STATS", "{dir}/no/stats"}},
                    status::badFaultPlan, "nnotes: NNOTES_FAULTS 'x': entry 'x' does not parse"},
        SettingCase{"dataBeforeCrashPointStatsAndLog",
                    {{"NNOTES_DATA", "{dir}/plain"}, {"NNOTES_CRASH_POINT", "x"},
                     {"NNOTES_LOG", "{dir}/fifo"}, {"NNOTES_STATS", "{dir}/no/stats"}},
                    status::noDataDir, "nnotes: NNOTES_DATA '{dir}/plain': not a directory"},
        SettingCase{"crashPointBeforeStatsAndLog",
                    {{"NNOTES_CRASH_POINT", "x"}, {"NNOTES_LOG", "{dir}/fifo"},
                     {"NNOTES_STATS", "{dir}/no/stats"}},
                    status::badCrashPoint,
                    crashPointRefusal("x")},
        SettingCase{"statsBeforeLog",
                    {{"NNOTES_LOG", "{dir}/fifo"}, {"NNOTES_STATS", "{dir}/no/stats"}},
                    status::statsUnusable,
                    std::string("nnotes: NNOTES_STATS '{dir}/no/stats': ") + noFolder},
        // The stats file is opened before the log is refused: one that was there stays as it was.
        SettingCase{"logAfterStatsThatWasThere",
                    {{"NNOTES_STATS", "{dir}/plain"}, {"NNOTES_LOG", "{dir}/folder"}},
                    status::logUnusable, "nnotes: NNOTES_LOG '{dir}/folder': is a directory"}),
    // clang-format on
    [](const ::testing::TestParamInfo<SettingCase>& info) { return std::string(info.param.name); });

// A start that the fault plan fails has opened its files by then: the log and stats files it made
// go again, and the trace stays, as the record of the failure.
TEST_F(SettingRefused, AFailedStartRemovesTheLogAndStatsFilesItMade) {
    std::map<std::string, std::string> env = usable();
    env["NNOTES_FAULTS"] = "runtimeStart=0x1101";
    const std::string data = env["NNOTES_DATA"];
    env.erase("NNOTES_DATA");

    const KelvoRun run = runKelvo({"-d", "agents.db", "-a", "Nightly", "--enable"},
                                  {.dataDir = data, .env = env, .logFile = "", .traceFile = ""});

    char text[256] = "";
    const int length = nnStartupText(0x1101, text, 255);
    EXPECT_EQ(run.result.exitCode, length & 0xFF);
    EXPECT_FALSE(std::filesystem::exists(dir.file("log")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("stats")));
    EXPECT_EQ(readLines(dir.file("trace")),
              (std::vector<std::string>{"runtimeStart 4353",
                                        "startupText " + std::to_string(length)}));
    EXPECT_EQ(nnotes::admin::noteInfo(db, "Nightly").version, 1);
}

// An empty value is no setting: the run is a normal one.
TEST_F(SettingRefused, AnEmptyValueMeansNone) {
    // NNOTES_DATA is not among them, because this run needs a real data directory and gets it
    // through the options below.
    const std::map<std::string, std::string> empty{{"NNOTES_TRACE", ""},
                                                   {"NNOTES_LOG", ""},
                                                   {"NNOTES_STATS", ""},
                                                   {"NNOTES_FAULTS", ""},
                                                   {"NNOTES_CRASH_POINT", ""}};
    // The database is named relative to the data directory here, not by its full path as in the
    // refused starts.
    const KelvoRun run =
        runKelvo({"-d", "agents.db", "-a", "Nightly", "--enable"},
                 {.dataDir = dir.file("data"), .env = empty, .logFile = "", .traceFile = ""});
    EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_EQ(run.result.out, "");
    EXPECT_TRUE(run.stderrOnlyLog) << run.result.err;
    // One save took place, from version 1 to 2, so the empty values neither stopped the start nor
    // made the save fail.
    EXPECT_EQ(nnotes::admin::noteInfo(db, "Nightly").version, 2);
}

}  // namespace
