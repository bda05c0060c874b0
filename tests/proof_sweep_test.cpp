// The fault sweep: one full run is traced, then every runtime call in it that returns a result
// is failed in a run of its own, once on that call only and once from that call on, a call that
// answers a status with each of three failing statuses, and each outcome is checked: exit code,
// standard output, log lines, shutdown check and stored flags.
#include "nnotes/status.h"
#include "support/kelvo_run.h"
#include "support/proof.h"
#include "support/runtime_fixture.h"
#include "support/runtime_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace {

using namespace proof;

// What a failed call answers: a status the stand-in has a text for, and the two statuses whose
// code bits are 0 but which are failures all the same, so that a check that masks the status
// before it looks at it shows.
constexpr nnStatus injectedStatuses[] = {nnotes::status::writeFailed, 0x8000, 0x4000};
const std::string agentName = "Sweep Agent";
const std::vector<std::string> args = {"-d",       dbName,      "-a",      agentName,
                                       "--enable", "--disable", "--toggle"};

// One logged action: its verb and the flags stored by its save.
struct Action {
    bool enabled;
    std::string flags;
};

// The actions of the run, by the flag-letter rule: enable adds an 'E' when there is none, disable
// takes every 'E' out. The toggle asks the stored state, or its opposite when the enabled query
// is made to answer wrongly.
std::vector<Action> actionsOfRun(const std::string& startFlags, bool wrongAnswer) {
    auto enable = [](std::string s) { return s.find('E') == std::string::npos ? s + 'E' : s; };
    auto disable = [](std::string s) {
        std::erase(s, 'E');
        return s;
    };
    std::vector<Action> actions;
    std::string flags = enable(startFlags);
    actions.push_back({true, flags});
    flags = disable(flags);
    actions.push_back({false, flags});
    const bool answer = (flags.find('E') != std::string::npos) != wrongAnswer;
    flags = answer ? disable(flags) : enable(flags);
    actions.push_back({!answer, flags});
    return actions;
}

// One call of the traced run that returned a result.
struct Call {
    std::string label;
    int n = 0;             // its occurrence of that label, 1-based
    long long result = 0;  // what it returned in the fault-free run
    int linesBefore = 0;   // log lines written before it
};

enum class Effect {
    completes,       // the task ignores the result
    startFails,      // runtime start or argument adoption: the start-up text and its length
    taskSkipped,     // entry registration: nothing printed, nothing run
    prologueFails,   // the final text is printed, the task never runs
    epilogueFails,   // the task ran in full, then the final text is printed
    caught,          // a raise inside the action flow: one error line
    answersWrongly,  // the enabled query: the toggle goes the other way
};

// Where a caught error is raised: its unit and the context texts it may carry.
struct RaiseSite {
    std::string unit;
    std::vector<std::string> contexts;
};

const std::map<std::string, RaiseSite>& raiseSites() {
    static const std::map<std::string, RaiseSite> sites = {
        {"dbOpen", {"cpp_db.cpp", {dbName}}},
        {"dbMode", {"cpp_db.cpp", {""}}},
        {"designLookupExt", {"cNotesAgent.cpp", {lookupContext(agentName)}}},
        {"designLookup", {"cNotesAgent.cpp", {lookupContext(agentName)}}},
        {"noteOpen", {"cpp_note.cpp", {""}}},
        {"itemInfo", {"cpp_note.cpp", {"$AssistInfo", "$AssistTrigger", "$AssistFlags"}}},
        {"noteUpdate", {"cpp_note.cpp", {""}}},
        {"itemDelete", {"cNotesAgent.cpp", {"$AssistFlags"}}},
        {"itemAppend", {"cNotesAgent.cpp", {"$AssistFlags"}}},
        {"agentOpen", {"cNotesAgent.cpp", {"AgentOpen"}}},
        {"agentCreateRunContext", {"cNotesAgent.cpp", {"AgentCreateRunContext"}}},
        {"agentRedirectStdout", {"cNotesAgent.cpp", {"AgentRedirectStdout"}}},
    };
    return sites;
}

std::optional<Effect> effectOf(const std::string& label) {
    static const std::set<std::string> ignored = {
        "moduleHandle",  "defaultsQuery", "defaultsSet", "statusLineCreate", "statusLineDelete",
        "statusTextSet", "noteSign",      "dbPath",      "pathSplit",        "errorText",
        "startupText",   "finalText",     "valueToText"};
    if (ignored.contains(label)) {
        return Effect::completes;
    }
    if (label == "runtimeStart" || label == "argsAdopt") {
        return Effect::startFails;
    }
    if (label == "entryRegister") {
        return Effect::taskSkipped;
    }
    if (label == "taskPrologue") {
        return Effect::prologueFails;
    }
    if (label == "taskEpilogue") {
        return Effect::epilogueFails;
    }
    if (label == "agentIsEnabled") {
        return Effect::answersWrongly;
    }
    if (raiseSites().contains(label)) {
        return Effect::caught;
    }
    return std::nullopt;
}

bool answersAStatus(const std::string& label) {
    static const std::set<std::string> others = {"errorText", "startupText", "finalText",
                                                 "valueToText", "agentIsEnabled"};
    return !others.contains(label);
}

// The value the plan makes the call return: the injected status, no text for the lookups, the
// other answer for the enabled query.
long long injectedValue(const Call& call, nnStatus injected) {
    if (call.label == "agentIsEnabled") {
        return call.result == 1 ? 0 : 1;
    }
    if (!answersAStatus(call.label)) {
        return 0;
    }
    return injected;
}

// The text that the start-up and final lookups give for a status, and the start-up lookup's
// value, as the stand-in answers them.
std::pair<std::string, int> startupText(nnStatus status) {
    char buffer[256] = {};
    const int value = nnStartupText(status, buffer, 255);
    return {buffer, value};
}

struct Expected {
    int exitCode = 0;
    std::string out;
    std::vector<Action> actions;     // the action lines, in order
    std::optional<RaiseSite> error;  // the one error line after them
    nnStatus errorStatus = 0;        // the status it shows
    std::string flags;               // what the note holds afterwards
    bool dbPartMayBeEmpty = false;   // the path query was failed: the line may name no file
};

Expected expectedFor(const std::string& startFlags, const Call& call, Effect effect,
                     nnStatus injected) {
    Expected e;
    e.flags = startFlags;
    const auto [text, startupValue] = startupText(injected);
    const std::string shown = (injected & nnNoPrintBit) != 0 ? "" : framed(text);
    const auto full = actionsOfRun(startFlags, false);
    auto ranInFull = [&] {
        e.actions = full;
        e.flags = full.back().flags;
    };
    switch (effect) {
        case Effect::completes:
            ranInFull();
            e.dbPartMayBeEmpty = call.label == "dbPath" || call.label == "pathSplit";
            break;
        case Effect::startFails:
            e.exitCode = (startupValue & 0xFF) == 0 ? 255 : startupValue & 0xFF;
            e.out = shown;
            break;
        case Effect::taskSkipped: e.exitCode = 255; break;
        case Effect::prologueFails:
            e.exitCode = 255;
            e.out = shown;
            break;
        case Effect::epilogueFails:
            ranInFull();
            e.exitCode = 255;
            e.out = shown;
            break;
        case Effect::caught:
            e.exitCode = 255;
            e.actions.assign(full.begin(), full.begin() + call.linesBefore);
            e.flags = call.linesBefore == 0 ? startFlags : e.actions.back().flags;
            e.error = raiseSites().at(call.label);
            e.errorStatus = injected;
            break;
        case Effect::answersWrongly:
            e.actions = actionsOfRun(startFlags, true);
            e.flags = e.actions.back().flags;
            break;
    }
    return e;
}

bool isErrorLine(const std::string& line, const RaiseSite& site, nnStatus status) {
    return std::any_of(site.contexts.begin(), site.contexts.end(), [&](const auto& context) {
        return isNotesErrorLine(line, status, context, site.unit);
    });
}

std::vector<std::string> logProblems(const std::vector<std::string>& log, const Expected& e) {
    std::vector<std::string> problems;
    const std::size_t lines = e.actions.size() + (e.error ? 1 : 0);
    if (log.size() != lines) {
        problems.push_back("expected " + std::to_string(lines) + " log lines, got " +
                           std::to_string(log.size()));
        return problems;
    }
    for (std::size_t i = 0; i < e.actions.size(); ++i) {
        const bool enabled = e.actions[i].enabled;
        const bool named = log[i] == actionLine(agentName, dbName, enabled);
        const bool unnamed = e.dbPartMayBeEmpty && log[i] == actionLine(agentName, "", enabled);
        if (!named && !unnamed) {
            problems.push_back("log line " + std::to_string(i + 1) + ": " + log[i]);
        }
    }
    if (e.error && !isErrorLine(log.back(), *e.error, e.errorStatus)) {
        problems.push_back("error line: " + log.back());
    }
    return problems;
}

std::vector<std::string> outcomeProblems(const KelvoRun& run, const Expected& e,
                                         const std::string& db,
                                         const std::vector<nnotes::admin::Item>& otherItems) {
    std::vector<std::string> problems;
    const RunResult& r = run.result;
    if (r.timedOut || r.signal != 0) {
        problems.push_back("ended by signal " + std::to_string(r.signal));
    }
    if (r.exitCode != e.exitCode) {
        problems.push_back("exit " + std::to_string(r.exitCode) + ", expected " +
                           std::to_string(e.exitCode));
    }
    if (r.out != e.out) {
        problems.push_back("stdout: \"" + r.out + "\"");
    }
    for (auto& p : logProblems(run.log, e)) {
        problems.push_back(std::move(p));
    }
    if (run.shutdownReport || !run.stderrOnlyLog || run.stderrLog != run.log) {
        problems.push_back("stderr holds more than the log: " + r.err);
    }
    const StoredFlags stored = storedFlags(db, agentName);
    if (stored.count != 1 || !stored.allText || stored.value != e.flags) {
        problems.push_back(std::to_string(stored.count) + " flags items, first \"" +
                           stored.value.value_or("") + "\", expected \"" + e.flags + "\"");
    }
    if (!sameItems(stored.others, otherItems)) {
        problems.push_back("other items of the note changed");
    }
    return problems;
}

std::vector<Call> failableCalls(const std::vector<std::string>& trace) {
    std::vector<Call> calls;
    std::map<std::string, int> seen;
    int lines = 0;
    for (const auto& line : trace) {
        std::istringstream in(line);
        std::string label;
        long long result = 0;
        in >> label;
        if (label == "logMessage") {
            ++lines;
        }
        if (!(in >> result)) {
            continue;  // a call without a result cannot be failed
        }
        calls.push_back({label, ++seen[label], result, lines});
    }
    return calls;
}

struct Case {
    Call call;
    bool fromThenOn;
    nnStatus injected;
    std::string plan() const {
        return call.label + "@" + std::to_string(call.n) + (fromThenOn ? "+" : "") + "=" +
               std::to_string(injectedValue(call, injected));
    }
};

// The sweep from one start; answers how many failable calls the fault-free run made.
std::size_t sweepFrom(const std::string& startFlags) {
    ScopedDir dir;
    const std::string start = dir.file("start.db");
    nnotes::admin::createDatabase(start);
    nnotes::admin::addAgent(start, {.name = "Other Agent", .flags = "E"});
    nnotes::admin::addAgent(start, {.name = agentName, .flags = startFlags});
    const auto otherItems = storedFlags(start, agentName).others;

    auto freshCopy = [&](const std::string& name) { return copyInto(dir.path() / name, start); };

    const std::string tracedDir = freshCopy("traced");
    const KelvoRun traced = runKelvo(args, {.dataDir = tracedDir, .traceFile = "trace"});
    const auto clean = outcomeProblems(traced, expectedFor(startFlags, {}, Effect::completes, 0),
                                       tracedDir + "/" + dbName, otherItems);
    EXPECT_TRUE(clean.empty()) << "fault-free run: " << clean.front();
    if (!clean.empty()) {
        return 0;
    }

    const std::vector<Call> calls = failableCalls(traced.trace);
    std::vector<Case> cases;
    for (const Call& call : calls) {
        EXPECT_TRUE(effectOf(call.label)) << "no expectation for failing " << call.label;
        if (!effectOf(call.label)) {
            return 0;
        }
        // A call that answers no status is failed one way only.
        for (const nnStatus injected : injectedStatuses) {
            cases.push_back({call, false, injected});
            cases.push_back({call, true, injected});
            if (!answersAStatus(call.label)) {
                break;
            }
        }
    }

    std::atomic<std::size_t> tried{0};
    const auto runs = runAll(cases.size(), [&](std::size_t i) {
        ++tried;
        const std::string caseDir = freshCopy("case-" + std::to_string(i));
        return runKelvo(args, {.dataDir = caseDir, .env = {{"NNOTES_FAULTS", cases[i].plan()}}});
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Call& call = cases[i].call;
        const std::string db = (dir.path() / ("case-" + std::to_string(i)) / dbName).string();
        const Expected expected =
            expectedFor(startFlags, call, *effectOf(call.label), cases[i].injected);
        for (const auto& p : outcomeProblems(runs[i], expected, db, otherItems)) {
            ADD_FAILURE() << "NNOTES_FAULTS=" << cases[i].plan() << ": " << p;
        }
    }
    std::cout << "fault sweep from \"" << startFlags << "\": " << tried << " cases over "
              << calls.size() << " failable calls\n";
    EXPECT_EQ(tried, cases.size());
    return calls.size();
}

// From two 'E's too, so that a disable that leaves one behind shows in the stored flags.
using FaultSweep = RuntimeTest;

TEST_F(FaultSweep, EveryFailableCallFailedOnceAndFromThenOnEndsAsItShould) {
    const std::size_t calls = sweepFrom("AB");
    EXPECT_EQ(sweepFrom("EAEB"), calls);
}

}  // namespace
