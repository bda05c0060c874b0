// The start-up family (start, stop, arguments, entry, prologue, epilogue, texts) and the task
// services (module, status lines, log, error texts).
#include "core_state.h"
#include "internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <unistd.h>

using namespace nnotes::detail;

namespace {

// Keeps one process-wide task state, its status lines, default line and entry, and answers the
// start-up, argument, text and logging calls around it. A start rereads the configuration and
// fault plan, resets that state and then opens the trace and log files; a stop reports what is
// still open before releasing it. Calls that return a value mostly run their body inside failable
// under a label, while the void ones note themselves with tracedCall. Handles given out by line
// creation are looked up again by the default, text and delete calls.
constexpr nnModule taskModule = 1;

struct StatusLine {
    nnStatusLine handle;
    std::string name;
    std::string text;
};

// A fresh task has one line, handle 1, which is also the default, so the first created line gets
// 2. Handles count upward and are not reused after a deletion; 0 belongs to no line and as the
// default means there is none.
struct TaskState {
    std::vector<StatusLine> lines{{1, "Task", ""}};
    nnStatusLine defaultLine = 1;
    nnStatusLine nextLine = 2;
    nnEntry entry = nullptr;
};

// Built on first use and then shared by every caller; access takes no lock.
TaskState& task() {
    static TaskState t;
    return t;
}

// The pointer goes into the vector, so it must not be kept across a create, delete or start, which
// can move or destroy the lines.
StatusLine* findLine(nnStatusLine handle) {
    for (StatusLine& line : task().lines)
        if (line.handle == handle) return &line;
    return nullptr;
}

// Writes at most `limit` bytes of text and a NUL; the number of bytes written before the NUL.
std::size_t copyText(std::string_view text, char* buffer, std::size_t limit) {
    // The limit leaves out the NUL, so the buffer needs limit + 1 bytes. Longer text is cut
    // without an error.
    const std::size_t n = std::min(text.size(), limit);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
}

// The start-up and final lookups always have a text for a non-zero status, so the number they
// return (the exit code of a failed start) is never 0 for one.
int describe(const char* label, nnStatus status, char* buffer, std::uint16_t size) {
    return failable<int>(label, [&] {
        if (!buffer) return 0;
        std::string text;
        if (status != 0) {
            const char* known = statusText(status);
            char unknown[32];
            // Even eight hex digits make 25 characters and a NUL, which fits the 32 bytes.
            std::snprintf(unknown, sizeof unknown, "Unknown status 0x%04X", status & nnCodeMask);
            text = known ? known : unknown;
        }
        // Here size counts text alone: size 10 can write 10 characters and a NUL, 11 bytes in all.
        // nnErrorText differs, as its size includes the NUL.
        return static_cast<int>(copyText(text, buffer, size));
    });
}

}  // namespace

namespace nnotes::detail {

// Copies the names and texts in creation order, so the result stays valid when lines change later;
// handles are left out.
std::vector<std::pair<std::string, std::string>> currentStatusLines() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const StatusLine& line : task().lines) out.emplace_back(line.name, line.text);
    return out;
}

}  // namespace nnotes::detail

nnStatus nnRuntimeStart(int, char**) {
    reloadConfig();
    // A bad fault plan ends the start before failable is entered, so the previous task state is
    // still in place.
    if (reloadFaultPlan() != 0) return traced("runtimeStart", status::badFaultPlan);
    return failable<nnStatus>("runtimeStart", []() -> nnStatus {
        // The reset comes before the checks below, so a start refused for its data directory or
        // files has already dropped the old lines and entry.
        task() = TaskState{};
        const Config& c = config();
        if (!c.dataDirUsable) return status::noDataDir;
        // Opened now and kept: a file that cannot take lines refuses the start, and a FIFO's
        // reader is not handed an end of file between this check and the first line.
        if (!traceFile().open(c.tracePath) || !logFile().open(c.logPath)) return status::writeFailed;
        return 0;
    });
}

void nnRuntimeStop() {
    tracedCall("runtimeStop");
    // The report has to be taken before the release below, while the resources are still open to
    // be listed.
    for (const std::string& line : openResourceReport()) writeAll(STDERR_FILENO, "nnotes: " + line + '\n');
    releaseAllResources();
}

nnStatus nnArgsAdopt(int argc, char** argv, int* argcOut, char*** argvOut) {
    return failable<nnStatus>("argsAdopt", [&]() -> nnStatus {
        if (!argcOut || !argvOut) return status::badArgument;
        // The stand-in keeps the process's own pair.
        *argcOut = argc;
        *argvOut = argv;
        return 0;
    });
}

void nnArgsRelease(int, char**) {
    tracedCall("argsRelease");
}

nnStatus nnEntryRegister(nnEntry entry, int, char**, int, int) {
    return failable<nnStatus>("entryRegister", [&]() -> nnStatus {
        if (!entry) return status::badArgument;
        task().entry = entry;
        return 0;
    });
}

nnStatus nnTaskPrologue(int, char**) {
    return failable<nnStatus>("taskPrologue", [] { return 0; });
}

nnStatus nnTaskEpilogue(nnStatus taskStatus) {
    // The task's own status is the result, so a failed task's code passes through unchanged.
    return failable<nnStatus>("taskEpilogue", [&] { return taskStatus; });
}

nnStatus nnModuleHandle(nnModule* module, int, int) {
    return failable<nnStatus>("moduleHandle", [&]() -> nnStatus {
        if (!module) return status::badArgument;
        *module = taskModule;
        return 0;
    });
}

int nnStartupText(nnStatus status, char* buffer, std::uint16_t size) {
    return describe("startupText", status, buffer, size);
}

int nnFinalText(nnStatus status, char* buffer, std::uint16_t size) {
    return describe("finalText", status, buffer, size);
}

nnStatus nnDefaultsQuery(nnModule* module, nnStatusLine* line) {
    return failable<nnStatus>("defaultsQuery", [&]() -> nnStatus {
        if (!module || !line) return status::badArgument;
        *module = taskModule;
        *line = task().defaultLine;
        return 0;
    });
}

nnStatus nnDefaultsSet(nnModule module, nnStatusLine line) {
    return failable<nnStatus>("defaultsSet", [&]() -> nnStatus {
        // Since the line must exist, this call cannot set the default to 0; only deleting the
        // default line does that.
        if (module != taskModule || !findLine(line)) return status::badHandle;
        task().defaultLine = line;
        return 0;
    });
}

nnStatus nnStatusLineCreate(const char* name, nnStatusLine* line) {
    return failable<nnStatus>("statusLineCreate", [&]() -> nnStatus {
        if (!name || !line) return status::badArgument;
        TaskState& t = task();
        // The number advances only after the line is stored, so a failed push_back uses up no
        // handle.
        t.lines.push_back({t.nextLine, name, ""});
        *line = t.nextLine++;
        return 0;
    });
}

nnStatus nnStatusLineDelete(nnStatusLine line) {
    return failable<nnStatus>("statusLineDelete", [&]() -> nnStatus {
        TaskState& t = task();
        const auto erased =
            std::erase_if(t.lines, [line](const StatusLine& l) { return l.handle == line; });
        if (erased == 0) return status::badHandle;
        // Without this the default would keep naming a deleted line, and nnDefaultsQuery would
        // hand out a dead handle.
        if (t.defaultLine == line) t.defaultLine = 0;
        return 0;
    });
}

nnStatus nnStatusTextSet(nnStatusLine line, const char* text) {
    return failable<nnStatus>("statusTextSet", [&]() -> nnStatus {
        if (!text) return status::badArgument;
        StatusLine* target = findLine(line);
        if (!target) return status::badHandle;
        // The line keeps its own copy, so the caller may reuse its text afterwards. An empty text
        // is accepted; only null is refused.
        target->text = text;
        return 0;
    });
}

void nnLogMessage(const char* format, unsigned status, ...) {
    tracedCall("logMessage");
    if (!format) return;
    std::va_list args;
    va_start(args, status);
    std::va_list again;
    // The first vsnprintf uses up args, so a second pass for long text needs this copy, which
    // every path out must end.
    va_copy(again, args);
    char small[512];
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (needed < 0) {
        va_end(again);
        return;
    }
    // Like the line itself, a text there is no memory for is lost, never thrown at the caller.
    try {
        std::string text;
        // The needed length leaves out the NUL: 511 characters fit the small buffer, while 512
        // would be cut and are formatted again.
        if (static_cast<std::size_t>(needed) < sizeof small) {
            text.assign(small, static_cast<std::size_t>(needed));
        } else {
            // The extra byte is room for vsnprintf's NUL and is trimmed off afterwards: for 512
            // characters the string grows to 513 and returns to 512.
            text.resize(static_cast<std::size_t>(needed) + 1);
            std::vsnprintf(text.data(), text.size(), format, again);
            text.resize(static_cast<std::size_t>(needed));
        }
        writeLogLine(text);
    } catch (const std::bad_alloc&) {
    }
    va_end(again);
}

std::uint16_t nnErrorText(int, nnStatus code, char* buffer, std::uint16_t size) {
    return failable<std::uint16_t>("errorText", [&]() -> std::size_t {
        if (!buffer || size == 0) return 0;
        const char* text = statusText(code);
        // An unknown code gives an empty text and 0, unlike the start-up and final texts. Size 1
        // leaves room for the NUL alone.
        return copyText(text ? text : "", buffer, size - 1u);
    });
}
