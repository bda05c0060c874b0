// The seam's start-up family (start, stop, arguments, entry, prologue, epilogue, start-up and
// final texts) and its task services (module, status lines, log, error texts).
#include "notes_runtime.h"

#include "process/append_file.h"
#include "process/call.h"
#include "nnotes/status.h"
#include "process/process_state.h"
#include "storage/status_texts.h"
#include "seam/text_buffer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

using namespace nnotes;
using namespace nnotes::detail;

namespace {

constexpr nnModule taskModule = 1;

// The start-up and final lookups always have a text for a non-zero status, so the number they
// return (the exit code of a failed start) is never 0 for one.
template <Op op>
std::int32_t describe(ProcessState& state, nnStatus status, char* buffer, std::uint16_t size) {
    CallArgs args;
    args.number("status", status).pointer("buffer", buffer).number("size", size);
    return failable<op>(state.calls(), args, [&]() -> std::int32_t {
        if (!buffer) return 0;
        std::string text;
        if (status != 0) {
            const char* known = statusText(status);
            char unknown[32];
            std::snprintf(unknown, sizeof unknown, "Unknown status 0x%04X", status & nnCodeMask);
            text = known ? known : unknown;
        }
        // size counts the text alone: the buffer holds one byte more, for the NUL.
        const std::size_t length = writeText(text, buffer, size, size + 1u);
        args.bytes("*buffer", buffer, length);
        return static_cast<std::int32_t>(length);
    });
}

// A call's argument pair: its count, and which vector it is.
void argumentPair(CallArgs& args, const AdoptedArgs& adopted, int argc, char** argv) {
    args.number("argc", argc).word("argv", adopted.kindOf(argc, argv));
}

// printf-style formatting that never throws: false when the text could not be made.
bool formatText(std::string& text, const char* format, std::va_list args) {
    std::va_list again;
    va_copy(again, args);
    char small[512];
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    bool made = false;
    if (needed >= 0) {
        try {
            if (static_cast<std::size_t>(needed) < sizeof small) {
                text.assign(small, static_cast<std::size_t>(needed));
            } else {
                text.resize(static_cast<std::size_t>(needed) + 1);
                std::vsnprintf(text.data(), text.size(), format, again);
                text.resize(static_cast<std::size_t>(needed));
            }
            made = true;
        } catch (const std::bad_alloc&) {
        }
    }
    va_end(again);
    return made;
}

// A setting that the start refuses: the status it answers, and the one line that says why.
struct Refusal {
    nnStatus status;
    std::string line;
};

Refusal refusal(nnStatus status, const char* name, const std::string& value,
                const std::string& reason) {
    return {status, refusalLine(name, value, reason)};
}

// The first setting that cannot be used, in a fixed order: the trace first, so that it can record
// the refusal of any other; then those that only need reading; the log and the stats last, so that
// a start refused for another setting creates neither. The files are opened now and kept, so a
// FIFO's reader is not handed an end of file between this check and the first line.
std::optional<Refusal> refusedSetting(ProcessState& state) {
    const Settings& settings = state.settings();
    const Config& given = settings.given;
    if (const auto reason = state.journal.openTrace(given.trace)) {
        return refusal(status::traceUnusable, "NNOTES_TRACE", given.trace, *reason);
    }
    const std::string& plan = given.faults;
    if (const auto error = state.plan.reload(plan)) {
        return refusal(status::badFaultPlan, "NNOTES_FAULTS", plan,
                       "entry '" + visible(error->entry) + "' " + error->problem);
    }
    if (!settings.data.problem.empty()) {
        return refusal(status::noDataDir, "NNOTES_DATA", given.data, settings.data.problem);
    }
    if (!settings.crashPointUsable()) {
        return refusal(status::badCrashPoint, "NNOTES_CRASH_POINT", given.crashPoint,
                       "not one of the save's steps 1 to 7");
    }
    if (const auto reason = state.log.open(given.log)) {
        return refusal(status::logUnusable, "NNOTES_LOG", given.log, *reason);
    }
    if (const auto reason = state.stats.open(given.stats)) {
        return refusal(status::statsUnusable, "NNOTES_STATS", given.stats, *reason);
    }
    return std::nullopt;
}

}  // namespace

nnStatus nnRuntimeStart(int argc, char** argv) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("argc", argc).pointer("argv", argv);
    // A start takes the settings and the plan again; what the process holds open stays.
    state.takeSettings();
    if (const auto refused = refusedSetting(state)) {
        writeAll(STDERR_FILENO, refused->line);
        // Refused before the plan could count it: the call is recorded, not counted.
        state.journal.record(state.settings().tracePath(), Op::runtimeStart, refused->status, args);
        return refused->status;
    }
    return failable<Op::runtimeStart>(state.calls(), args, [&]() -> nnStatus {
        state.task = TaskState{};
        return 0;
    });
}

void nnRuntimeStop() {
    ProcessState& state = processState();
    CallArgs args;
    plain<Op::runtimeStop>(state.calls(), args);
    for (const std::string& line : state.registry.openResources(state.pools)) {
        writeAll(STDERR_FILENO, "nnotes: " + line + '\n');
    }
    state.releaseResources();
    if (!state.settings().statsPath().empty()) {
        // For the benchmark: what the run's SQL cost, one line a run.
        state.stats.append(state.settings().statsPath(),
                           "sql_prepared=" + std::to_string(state.sqlCounts.prepared) +
                               " sql_locks=" + std::to_string(state.sqlCounts.lockCycles) + '\n');
    }
}

nnStatus nnArgsAdopt(int argc, char** argv, int* argcOut, char*** argvOut) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("argc", argc).pointer("argv", argv).pointer("argcOut", argcOut);
    args.pointer("argvOut", argvOut);
    return failable<Op::argsAdopt>(state.calls(), args, [&]() -> nnStatus {
        if (!argcOut || !argvOut) return status::badArgument;
        return guarded([&]() -> nnStatus {
            // The task goes on with a copy of its own, so that one that keeps using the
            // process's pair shows in what the later calls are given.
            if (!state.args.adopt(argc, argv)) return status::badArgument;
            *argcOut = state.args.argc();
            *argvOut = state.args.argv();
            args.number("*argcOut", *argcOut);
            return 0;
        });
    });
}

void nnArgsRelease(int argc, char** argv) {
    ProcessState& state = processState();
    CallArgs args;
    argumentPair(args, state.args, argc, argv);
    plain<Op::argsRelease>(state.calls(), args);
    state.args.release();
}

nnStatus nnEntryRegister(nnEntry entry, int argc, char** argv, int reserved1, int reserved2) {
    ProcessState& state = processState();
    CallArgs args;
    args.word("entry", entry ? "set" : "null");
    argumentPair(args, state.args, argc, argv);
    args.number("reserved1", reserved1).number("reserved2", reserved2);
    return failable<Op::entryRegister>(state.calls(), args, [&]() -> nnStatus {
        if (!entry) return status::badArgument;
        state.task.entry = entry;
        return 0;
    });
}

nnStatus nnTaskPrologue(int argc, char** argv) {
    ProcessState& state = processState();
    CallArgs args;
    argumentPair(args, state.args, argc, argv);
    return failable<Op::taskPrologue>(state.calls(), args, [] { return nnStatus{0}; });
}

nnStatus nnTaskEpilogue(nnStatus taskStatus) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("taskStatus", taskStatus);
    return failable<Op::taskEpilogue>(state.calls(), args, [&] { return taskStatus; });
}

nnStatus nnModuleHandle(nnModule* module, int reserved1, int reserved2) {
    ProcessState& state = processState();
    CallArgs args;
    args.pointer("module", module).number("reserved1", reserved1).number("reserved2", reserved2);
    return failable<Op::moduleHandle>(state.calls(), args, [&]() -> nnStatus {
        if (!module) return status::badArgument;
        *module = taskModule;
        args.number("*module", *module);
        return 0;
    });
}

int nnStartupText(nnStatus status, char* buffer, std::uint16_t size) {
    return describe<Op::startupText>(processState(), status, buffer, size);
}

int nnFinalText(nnStatus status, char* buffer, std::uint16_t size) {
    return describe<Op::finalText>(processState(), status, buffer, size);
}

nnStatus nnDefaultsQuery(nnModule* module, nnStatusLine* line) {
    ProcessState& state = processState();
    CallArgs args;
    args.pointer("module", module).pointer("line", line);
    return failable<Op::defaultsQuery>(state.calls(), args, [&]() -> nnStatus {
        if (!module || !line) return status::badArgument;
        *module = taskModule;
        *line = state.task.defaultLine;
        args.number("*module", *module).number("*line", *line);
        return 0;
    });
}

nnStatus nnDefaultsSet(nnModule module, nnStatusLine line) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("module", module).number("line", line);
    return failable<Op::defaultsSet>(state.calls(), args, [&]() -> nnStatus {
        if (module != taskModule || !state.task.findLine(line)) return status::badHandle;
        state.task.defaultLine = line;
        return 0;
    });
}

nnStatus nnStatusLineCreate(const char* name, nnStatusLine* line) {
    ProcessState& state = processState();
    CallArgs args;
    args.text("name", name).pointer("line", line);
    return failable<Op::statusLineCreate>(state.calls(), args, [&]() -> nnStatus {
        if (!name || !line) return status::badArgument;
        TaskState& task = state.task;
        task.lines.push_back({task.nextLine, name, ""});
        *line = task.nextLine++;
        args.number("*line", *line);
        return 0;
    });
}

nnStatus nnStatusLineDelete(nnStatusLine line) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("line", line);
    return failable<Op::statusLineDelete>(state.calls(), args, [&]() -> nnStatus {
        TaskState& task = state.task;
        const auto erased =
            std::erase_if(task.lines, [line](const StatusLine& l) { return l.handle == line; });
        if (erased == 0) return status::badHandle;
        if (task.defaultLine == line) task.defaultLine = 0;
        return 0;
    });
}

nnStatus nnStatusTextSet(nnStatusLine line, const char* text) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("line", line).text("text", text);
    return failable<Op::statusTextSet>(state.calls(), args, [&]() -> nnStatus {
        if (!text) return status::badArgument;
        StatusLine* target = state.task.findLine(line);
        if (!target) return status::badHandle;
        target->text = text;
        return 0;
    });
}

void nnLogMessage(const char* format, unsigned status, ...) {
    ProcessState& state = processState();
    CallArgs args;
    args.text("format", format).number("status", status);
    // Like the line itself, a text there is no memory for is lost, never thrown at the caller.
    std::string text;
    bool made = false;
    if (format) {
        std::va_list rest;
        va_start(rest, status);
        made = formatText(text, format, rest);
        va_end(rest);
    }
    if (made) args.bytes("text", text.data(), text.size());
    plain<Op::logMessage>(state.calls(), args);
    if (made) state.log.write(state.settings().logPath(), text);
}

std::uint16_t nnErrorText(int reserved, nnStatus code, char* buffer, std::uint16_t size) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("reserved", reserved).number("code", code).pointer("buffer", buffer);
    args.number("size", size);
    return failable<Op::errorText>(state.calls(), args, [&]() -> std::uint16_t {
        if (!buffer || size == 0) return 0;
        const char* text = statusText(code);
        const std::size_t length = writeText(text ? text : "", buffer, size - 1u, size);
        args.bytes("*buffer", buffer, length);
        return static_cast<std::uint16_t>(length);
    });
}
