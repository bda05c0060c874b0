// Everything the stand-in keeps for a process, in one object, and its one reset; the task's status
// lines and its copy of the argument vector. The call wrapper takes it from processState() and
// hands it, or the part they need, to everything below; nothing else reaches for it.
#pragma once

#include "process/call_journal.h"
#include "process/config.h"
#include "process/fault_plan.h"
#include "process/handle_registry.h"
#include "process/log.h"
#include "storage/sqlite.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace nnotes::detail {

struct StatusLine {
    nnStatusLine handle;
    std::string name;
    std::string text;
};

// The task's status lines. None until a runtime start, which leaves the default line alone, named
// "Task": a process state that has not started allocates nothing.
struct StatusLines {
    std::vector<StatusLine> lines;
    nnStatusLine defaultLine = 0;
    nnStatusLine nextLine = 1;

    static StatusLines atStart() { return {{{1, "Task", ""}}, 1, 2}; }

    StatusLine* find(nnStatusLine handle) {
        const auto it = std::ranges::find(lines, handle, &StatusLine::handle);
        return it == lines.end() ? nullptr : &*it;
    }
};

// The copy of the argument vector that adoption hands out to the task. Owned here until the
// argument release or the runtime stop, with the pair it was made from: the calls that take an
// argument pair afterwards can tell which one they were given.
class AdoptedArgs {
public:
    // Copies argv[0..argc), keeping the copy's own NULL after the last; false when the pair is
    // no argument vector. Throws std::bad_alloc with the earlier copy kept.
    bool adopt(int argc, char** argv) {
        if (argc < 0 || (argc > 0 && argv == nullptr) ||
            std::find(argv, argv + argc, nullptr) != argv + argc) {
            return false;
        }
        std::vector<std::string> texts(argv, argv + argc);
        std::vector<char*> pointers(texts.size() + 1, nullptr);
        std::transform(texts.begin(), texts.end(), pointers.begin(),
                       [](std::string& text) { return text.data(); });
        // Moving a vector keeps its elements where they are, and so the pointers into them.
        texts_ = std::move(texts);
        pointers_ = std::move(pointers);
        originalArgc_ = argc;
        originalArgv_ = argv;
        return true;
    }
    void release() { *this = AdoptedArgs{}; }

    int argc() const { return static_cast<int>(texts_.size()); }
    char** argv() { return pointers_.data(); }

    // "adopted" for the copy, "original" for the pair it was made from, "null" for no vector,
    // "other" for anything else.
    const char* kindOf(int argc, char** argv) const {
        if (argv == nullptr) {
            return "null";
        }
        if (!pointers_.empty() && argv == pointers_.data() && argc == this->argc()) {
            return "adopted";
        }
        return argv == originalArgv_ && argc == originalArgc_ ? "original" : "other";
    }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
    int originalArgc_ = 0;
    char** originalArgv_ = nullptr;
};

// Made without allocating: a process that has no memory left at all still has its state, and its
// start can fail with a status.
struct ProcessState {
    // handedIn: the settings its runtime start takes; without them, the environment's.
    explicit ProcessState(std::optional<Config> handedIn = std::nullopt)
        : handedIn_(std::move(handedIn)) {}

    // The settings as the runtime start last took them, or as the first call that needed them
    // did: taken once a run.
    const Settings& settings() {
        if (!settings_) {
            takeSettings();
        }
        return *settings_;
    }
    // Arms the crash point the settings name, and starts the file layer's counts again.
    void takeSettings() {
        settings_ = settingsFrom(handedIn_ ? *handedIn_ : Config::fromEnvironment());
        resetFileLayer(settings_->crashPoint.value_or(CrashPoint{}));
    }
    // For a start that has no memory at all: empty settings, taken without allocating (so is the
    // plan they give, none), and nothing recorded until a start finds memory again, since a record
    // would need memory and a throw there would end the process.
    void startWithoutMemory() noexcept {
        settings_.emplace();
        recording_ = false;
    }
    // For a start that found the memory it needs: calls are recorded again.
    void startWithMemory() noexcept { recording_ = true; }

    // Counts a call of op; the plan's value when the plan fails it. A plan not yet taken up (at
    // the first call, or after a test dropped its own) is taken from the settings first; one that
    // does not parse, or that there is no memory to read, puts none in force for this call.
    std::optional<long long> countCall(Op op) {
        if (!plan.loaded()) {
            try {
                plan.reload(settings().given.faults);
            } catch (const std::bad_alloc&) {
            }
        }
        return plan.onCall(op);
    }
    // A record there is no memory for is dropped: recording never makes the call fail.
    void record(Op op, std::optional<long long> result, const CallArgs& args) noexcept {
        if (!recording_) {
            return;
        }
        try {
            journal.record(settings().given.trace, op, result, args);
        } catch (const std::bad_alloc&) {
        }
    }
    // Drops every handle, block and note version, as the runtime stop does after its report.
    void releaseResources() {
        registry = HandleRegistry{};
        versions = NoteVersions{};
        pools = Pools{};
        args.release();
    }

    FaultPlan plan;
    CallJournal journal;               // with the trace file
    Log log;                           // with the log file
    AppendFile stats{"NNOTES_STATS"};  // opened at the start, written at the stop
    StatusLines lines;
    AdoptedArgs args;
    HandleCounter handles = 0;
    HandleRegistry registry;
    NoteVersions versions;
    Pools pools;
    std::chrono::milliseconds busyTimeout = defaultBusyTimeout;

private:
    std::optional<Config> handedIn_;
    std::optional<Settings> settings_;
    bool recording_ = true;
};

// The one holder of the process state, for the two functions below: static storage, so that the
// state is there even when the heap has nothing left to give.
inline std::optional<ProcessState> heldState;

// The process's state, made at its first use.
inline ProcessState& processState() noexcept {
    if (!heldState) {
        heldState.emplace();
    }
    return *heldState;
}

// For the test API: a fresh state, as a new process has it, whose runtime start takes config.
inline void resetProcessState(const Config& config) {
    // The old state goes first, so that its files and connections are closed before the new
    // one opens any.
    heldState.reset();
    heldState.emplace(config);
}

}  // namespace nnotes::detail
