// The seam's services to the task's process: start with the settings' check, stop with the
// shutdown check, argument pair, entry, prologue, epilogue, module, status lines, log and texts.
#include "notes_runtime.h"

#include "nnotes/status.h"
#include "process/call.h"
#include "process/config.h"
#include "process/setup_report.h"
#include "seam/write_back.h"
#include "storage/statuses.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <unistd.h>

using namespace nnotes;
using namespace nnotes::detail;

namespace {

constexpr nnModule taskModule = 1;

// The stats file's line for a run: what the file layer saw, in its own words.
std::string statsLine(const FileCounts& counts) {
    const std::pair<const char*, long long> fields[] = {{"locks", counts.lockCycles},
                                                        {"writes", counts.writes},
                                                        {"syncs", counts.syncs},
                                                        {"truncates", counts.truncates},
                                                        {"deletes", counts.deletes},
                                                        {"points", counts.points()},
                                                        {"pages_checked", counts.pagesChecked}};
    std::string line;
    for (const auto& [name, value] : fields) {
        line += name;
        line += '=';
        line += std::to_string(value);
        line += ' ';
    }
    line.back() = '\n';
    return line;
}

// printf-style formatting that never throws: nothing when the text could not be made.
std::optional<std::string> formatText(const char* format, std::va_list args) {
    std::va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(nullptr, 0, format, args);
    std::optional<std::string> text;
    if (needed >= 0) {
        try {
            // The string's own terminator takes the NUL that vsnprintf ends the text with.
            text.emplace(static_cast<std::size_t>(needed), '\0');
            std::vsnprintf(text->data(), text->size() + 1, format, again);
        } catch (const std::bad_alloc&) {
        }
    }
    va_end(again);
    return text;
}

// The start-up and final lookups always have a text for a non-zero status, so the number they
// return (the exit code of a failed start) is never 0 for one.
template <Op op>
std::int32_t describe(nnStatus status, char* buffer, std::uint16_t size) {
    auto args = CallArgs().number("status", status).pointer("buffer", buffer).number("size", size);
    return call<op>(args, [&](ProcessState&, CallArgs& out) -> std::int32_t {
        char unknown[32];
        std::snprintf(unknown, sizeof unknown, "Unknown status 0x%04X", status & nnCodeMask);
        const char* known = statusText(status);
        const std::string_view text = status == 0 ? "" : known ? known : unknown;
        // size counts the text alone: the buffer holds one byte more, for the NUL.
        return static_cast<std::int32_t>(writeText(out, "*buffer", text, buffer, size + 1u));
    });
}

// What a start first asks of malloc, and gives back at once. The C++ runtime takes its pool for
// exceptions from malloc as the process loads; where malloc could not give that, it cannot give
// this either, and no exception can be thrown at all, so the start fails before anything else
// allocates. Where it can, running out of memory later is thrown, caught and answered as a status.
// Under 64 KiB, the size whose release makes malloc hand memory back to the system.
constexpr std::size_t startProbe = 32 * 1024;

// Asked of malloc: even the C++ runtime's nothrow new throws, and catches, inside. Called through
// a volatile pointer, since a compiler may drop a block that is freed unused and answer that it
// was there.
bool heapCanGive(std::size_t bytes) {
    void* (*volatile const allocate)(std::size_t) = std::malloc;
    void* probe = allocate(bytes);
    std::free(probe);
    return probe != nullptr;
}

// args and then a call's argument pair: its count, and which vector it is.
CallArgs argumentPair(CallArgs args, int argc, char** argv) {
    return args.number("argc", argc).word("argv", processState().args.kindOf(argc, argv));
}

// The status of the first setting that cannot be used, once its line is on standard error, or of
// a SQLite that the program could not set up (after the trace, which records it). The
// trace comes first, so that it can record the refusal of any other; the stats and the log last,
// so that a start refused for another setting creates neither (a start that fails removes the
// stats file it created for a refused log). The files are opened now and kept, so a FIFO's reader
// is not handed an end of file between this check and the first line.
std::optional<nnStatus> refusedSetting(ProcessState& state) {
    const Settings& settings = state.settings();
    const Config& given = settings.given;
    const auto refuse = [](nnStatus status, const char* name, const std::string& value,
                           const std::string& reason) {
        writeAll(STDERR_FILENO, refusalLine(name, value, reason));
        return status;
    };
    if (const auto reason = state.journal.openTrace(given.trace)) {
        return refuse(status::traceUnusable, "NNOTES_TRACE", given.trace, *reason);
    }
    // A program whose SQLite is not set up as it meant runs on none.
    if (const SetUpFailure& failure = sqliteSetUpFailure(); failure.what != nullptr) {
        writeAll(STDERR_FILENO, setUpRefusal(failure));
        return status::sqliteSetUp;
    }
    if (const auto error = state.plan.reload(given.faults)) {
        const std::string reason = "entry '" + visible(error->entry) + "' " + error->problem;
        return refuse(status::badFaultPlan, "NNOTES_FAULTS", given.faults, reason);
    }
    if (!settings.data.problem.empty()) {
        return refuse(status::noDataDir, "NNOTES_DATA", given.data, settings.data.problem);
    }
    if (!settings.crashPointUsable()) {
        return refuse(status::badCrashPoint, "NNOTES_CRASH_POINT", given.crashPoint,
                      crashPointForms);
    }
    if (const auto reason = state.stats.open(given.stats)) {
        return refuse(status::statsUnusable, "NNOTES_STATS", given.stats, *reason);
    }
    if (const auto reason = state.log.open(given.log)) {
        return refuse(status::logUnusable, "NNOTES_LOG", given.log, *reason);
    }
    return std::nullopt;
}

}  // namespace

nnStatus nnRuntimeStart(int argc, char** argv) {
    const auto args = CallArgs().number("argc", argc).pointer("argv", argv);
    ProcessState& state = processState();
    if (!heapCanGive(startProbe)) {
        state.startWithoutMemory();
        return status::noMemory;
    }
    state.startWithMemory();
    nnStatus result = 0;
    try {
        // A start takes the settings and the plan again; what the process holds open stays.
        state.takeSettings();
        if (const auto refused = refusedSetting(state)) {
            // Refused before the plan could count it: the call is recorded, not counted.
            state.record(Op::runtimeStart, *refused, args);
            result = *refused;
        } else {
            result = call<Op::runtimeStart>(args, [](ProcessState& started, CallArgs&) {
                started.lines = StatusLines::atStart();
                return nnStatus{0};
            });
        }
    } catch (const std::bad_alloc&) {
        state.record(Op::runtimeStart, status::noMemory, args);
        result = status::noMemory;
    }
    // A failed start leaves no log or stats file of its own making; the trace stays, as the record
    // of the failure.
    if (result != 0) {
        state.log.removeIfCreated();
        state.stats.removeIfCreated();
    } else {
        state.log.keep();
        state.stats.keep();
    }
    return result;
}

void nnRuntimeStop() {
    call<Op::runtimeStop>(CallArgs(), [](ProcessState& state, CallArgs&) {
        // Without the memory to name them, the shutdown check's lines are lost, like a log line;
        // what they name is released all the same.
        try {
            for (const std::string& line : state.registry.openResources(state.pools)) {
                writeAll(STDERR_FILENO, "nnotes: " + line + '\n');
            }
        } catch (const std::bad_alloc&) {
        }
        state.releaseResources();
        // For the benchmark and the crash test: what the file layer saw, one line a run.
        state.stats.append(state.settings().given.stats, statsLine(fileCounts()));
    });
}

nnStatus nnArgsAdopt(int argc, char** argv, int* argcOut, char*** argvOut) {
    auto args = CallArgs().number("argc", argc).pointer("argv", argv).pointer("argcOut", argcOut);
    args.pointer("argvOut", argvOut);
    const bool given = argcOut != nullptr && argvOut != nullptr;
    return callGiven<Op::argsAdopt>(given, args, [&](ProcessState& state, CallArgs& out) {
        return guarded([&]() -> nnStatus {
            // The task goes on with a copy of its own, so that one that keeps using the
            // process's pair shows in what the later calls are given.
            if (!state.args.adopt(argc, argv)) {
                return status::badArgument;
            }
            out.put("*argcOut", argcOut, state.args.argc());
            *argvOut = state.args.argv();
            return 0;
        });
    });
}

void nnArgsRelease(int argc, char** argv) {
    call<Op::argsRelease>(argumentPair({}, argc, argv),
                          [](ProcessState& state, CallArgs&) { state.args.release(); });
}

nnStatus nnEntryRegister(nnEntry entry, int argc, char** argv, int reserved1, int reserved2) {
    auto args = argumentPair(CallArgs().word("entry", entry ? "set" : "null"), argc, argv);
    args.number("reserved1", reserved1).number("reserved2", reserved2);
    return callGiven<Op::entryRegister>(entry != nullptr, args,
                                        [](ProcessState&, CallArgs&) { return nnStatus{0}; });
}

nnStatus nnTaskPrologue(int argc, char** argv) {
    return call<Op::taskPrologue>(argumentPair({}, argc, argv),
                                  [](ProcessState&, CallArgs&) { return nnStatus{0}; });
}

nnStatus nnTaskEpilogue(nnStatus taskStatus) {
    return call<Op::taskEpilogue>(CallArgs().number("taskStatus", taskStatus),
                                  [&](ProcessState&, CallArgs&) { return taskStatus; });
}

nnStatus nnModuleHandle(nnModule* module, int reserved1, int reserved2) {
    auto args = CallArgs().pointer("module", module).number("reserved1", reserved1);
    args.number("reserved2", reserved2);
    return callGiven<Op::moduleHandle>(module != nullptr, args, [&](ProcessState&, CallArgs& out) {
        out.put("*module", module, taskModule);
        return nnStatus{0};
    });
}

nnStatus nnDefaultsQuery(nnModule* module, nnStatusLine* line) {
    auto args = CallArgs().pointer("module", module).pointer("line", line);
    const bool given = module != nullptr && line != nullptr;
    return callGiven<Op::defaultsQuery>(given, args, [&](ProcessState& state, CallArgs& out) {
        out.put("*module", module, taskModule);
        out.put("*line", line, state.lines.defaultLine);
        return nnStatus{0};
    });
}

nnStatus nnDefaultsSet(nnModule module, nnStatusLine line) {
    auto args = CallArgs().number("module", module).number("line", line);
    return call<Op::defaultsSet>(args, [&](ProcessState& state, CallArgs&) -> nnStatus {
        if (module != taskModule || !state.lines.find(line)) {
            return status::badHandle;
        }
        state.lines.defaultLine = line;
        return 0;
    });
}

nnStatus nnStatusLineCreate(const char* name, nnStatusLine* line) {
    auto args = CallArgs().text("name", name).pointer("line", line);
    const bool given = name != nullptr && line != nullptr;
    return callGiven<Op::statusLineCreate>(given, args, [&](ProcessState& state, CallArgs& out) {
        state.lines.lines.push_back({state.lines.nextLine, name, ""});
        out.put("*line", line, state.lines.nextLine++);
        return nnStatus{0};
    });
}

nnStatus nnStatusLineDelete(nnStatusLine line) {
    auto args = CallArgs().number("line", line);
    return call<Op::statusLineDelete>(args, [&](ProcessState& state, CallArgs&) -> nnStatus {
        StatusLines& task = state.lines;
        if (std::erase_if(task.lines, [line](const auto& l) { return l.handle == line; }) == 0) {
            return status::badHandle;
        }
        if (task.defaultLine == line) {
            task.defaultLine = 0;
        }
        return 0;
    });
}

nnStatus nnStatusTextSet(nnStatusLine line, const char* text) {
    auto args = CallArgs().number("line", line).text("text", text);
    return callGiven<Op::statusTextSet>(text != nullptr, args, [&](ProcessState& state, CallArgs&) {
        StatusLine* target = state.lines.find(line);
        if (target == nullptr) {
            return status::badHandle;
        }
        target->text = text;
        return nnStatus{0};
    });
}

void nnLogMessage(const char* format, unsigned status, ...) {
    auto args = CallArgs().text("format", format).number("status", status);
    std::va_list rest;
    va_start(rest, status);
    // Like the line itself, a text there is no memory for is lost, never thrown at the caller.
    const std::optional<std::string> text = format ? formatText(format, rest) : std::nullopt;
    va_end(rest);
    if (text) {
        args.bytes("text", text->data(), text->size());
    }
    call<Op::logMessage>(args, [&](ProcessState& state, CallArgs&) {
        if (text) {
            state.log.write(state.settings().given.log, *text);
        }
    });
}

std::uint16_t nnErrorText(int reserved, nnStatus code, char* buffer, std::uint16_t size) {
    auto args = CallArgs().number("reserved", reserved).number("code", code);
    args.pointer("buffer", buffer).number("size", size);
    return call<Op::errorText>(args, [&](ProcessState&, CallArgs& out) -> std::uint16_t {
        const char* text = statusText(code);
        return static_cast<std::uint16_t>(
            writeText(out, "*buffer", text ? text : "", buffer, size));
    });
}

int nnStartupText(nnStatus status, char* buffer, std::uint16_t size) {
    return describe<Op::startupText>(status, buffer, size);
}

int nnFinalText(nnStatus status, char* buffer, std::uint16_t size) {
    return describe<Op::finalText>(status, buffer, size);
}
