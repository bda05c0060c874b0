// The log: stamped lines on standard error and in NNOTES_LOG, and the texts kept for tests.
#pragma once

#include "process/append_file.h"

#include <optional>
#include <string>
#include <vector>

namespace nnotes::detail {

// The time now as format (strftime's) shows it, in local time or UTC; at most 31 characters.
std::string timeNow(const char* format, bool utc);

class Log {
public:
    // Opens the log file now; why it cannot take lines, when it cannot (see AppendFile::open).
    std::optional<std::string> open(const std::string& logPath) { return file_.open(logPath); }
    // Writes "YYYY-MM-DD HH:MM:SS  text" and one newline to standard error and the file at
    // logPath, and keeps text. Never fails: a line there is no memory for is lost.
    void write(const std::string& logPath, const std::string& text) noexcept;

    // What write() was given, one line end taken off each.
    const std::vector<std::string>& texts() const { return texts_; }
    void clearTexts() { texts_.clear(); }

private:
    AppendFile file_{"NNOTES_LOG"};
    std::vector<std::string> texts_;
};

}  // namespace nnotes::detail
