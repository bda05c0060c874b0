// Writing log lines: the time stamp, standard error, the log file, the kept text.
#include "process/log.h"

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

void Log::write(const std::string& logPath, const std::string& text) noexcept {
    try {
        // The callers' formats end in a newline of their own; one line end is written, not two.
        std::string body = text;
        if (!body.empty() && body.back() == '\n') {
            body.pop_back();
        }
        const std::string line = stamp() + "  " + body + '\n';
        writeAll(STDERR_FILENO, line);
        file_.append(logPath, line);
        texts_.push_back(body);
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace nnotes::detail
