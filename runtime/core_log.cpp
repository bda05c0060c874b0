// The log: stamped lines on standard error and in NNOTES_LOG, and the texts kept for tests.
#include "core_state.h"
#include "internal.h"

#include <ctime>
#include <new>
#include <unistd.h>

namespace nnotes::detail {
namespace {

std::string stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, n);
}

}  // namespace

std::vector<std::string>& loggedTexts() {
    static std::vector<std::string> texts;
    return texts;
}

// The log call has no way to fail: a line there is no memory for is lost, never thrown at the
// caller.
void writeLogLine(const std::string& text) {
    try {
        // The callers' formats end in a newline of their own; one line end is written, not two.
        std::string body = text;
        if (!body.empty() && body.back() == '\n') body.pop_back();
        const std::string line = stamp() + "  " + body + '\n';
        writeAll(STDERR_FILENO, line);
        logFile().append(config().logPath, line);
        loggedTexts().push_back(body);
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace nnotes::detail
