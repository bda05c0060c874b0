// Writing log lines: the time stamp, standard error, the log file, the kept text.
#include "process/log.h"

#include <ctime>
#include <new>
#include <unistd.h>

namespace nnotes::detail {

std::string timeNow(const char* format, bool utc) {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    utc ? gmtime_r(&now, &parts) : localtime_r(&now, &parts);
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, format, &parts));
}

void Log::write(const std::string& logPath, const std::string& text) noexcept {
    try {
        // The callers' formats end in a newline of their own; one line end is written, not two.
        std::string body = text;
        if (!body.empty() && body.back() == '\n') {
            body.pop_back();
        }
        const std::string line = timeNow("%Y-%m-%d %H:%M:%S", false) + "  " + body + '\n';
        writeAll(STDERR_FILENO, line);
        file_.append(logPath, line);
        texts_.push_back(body);
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace nnotes::detail
