// The log: stamped lines on standard error and in NNOTES_LOG, and the texts kept for tests.
#pragma once

#include "process/append_file.h"

#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace nnotes::detail {

// The time now as format (strftime's) shows it, in local time or UTC; at most 31 characters.
inline std::string timeNow(const char* format, bool utc) {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    utc ? gmtime_r(&now, &parts) : localtime_r(&now, &parts);
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, format, &parts));
}

class Log {
public:
    std::optional<std::string> open(const std::string& logPath) { return file_.open(logPath); }
    void removeIfCreated() { file_.removeIfCreated(); }
    void keep() { file_.keep(); }
    // Writes "YYYY-MM-DD HH:MM:SS  text" and one newline to standard error and the file at
    // logPath, and keeps text. Never fails: a line there is no memory for is lost.
    void write(const std::string& logPath, const std::string& text) noexcept {
        try {
            // The callers' formats end in a newline of their own; one line end is written.
            const std::string body = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
            const std::string line = timeNow("%Y-%m-%d %H:%M:%S", false) + "  " + body + '\n';
            writeAll(STDERR_FILENO, line);
            file_.append(logPath, line);
            texts_.push_back(body);
        } catch (const std::bad_alloc&) {
        }
    }

    // What write() was given, one line end taken off each.
    const std::vector<std::string>& texts() const { return texts_; }
    void clearTexts() { texts_.clear(); }

private:
    AppendFile file_{"NNOTES_LOG"};
    std::vector<std::string> texts_;
};

}  // namespace nnotes::detail
