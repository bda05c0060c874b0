// The seam's task services: the module, the status lines, the log and the error texts.
#include "notes_runtime.h"

#include "nnotes/status.h"
#include "process/call.h"
#include "seam/write_back.h"
#include "storage/statuses.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <optional>
#include <string>

using namespace nnotes;
using namespace nnotes::detail;

namespace {

constexpr nnModule taskModule = 1;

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
            text.reset();
        }
    }
    va_end(again);
    return text;
}

}  // namespace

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
        StatusLines& task = state.lines;
        task.lines.push_back({task.nextLine, name, ""});
        out.put("*line", line, task.nextLine++);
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
    // Like the line itself, a text there is no memory for is lost, never thrown at the caller.
    std::optional<std::string> text;
    if (format) {
        std::va_list rest;
        va_start(rest, status);
        text = formatText(format, rest);
        va_end(rest);
    }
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
        if (!buffer || size == 0) {
            return 0;
        }
        const char* text = statusText(code);
        return static_cast<std::uint16_t>(
            writeText(out, "*buffer", text ? text : "", buffer, size - 1u, size));
    });
}
