// A file that takes whole lines appended, as the trace and the log use it.
#pragma once

#include <string>

namespace nnotes::detail {

// Appends whole lines to a file opened O_APPEND, so that lines written by several processes
// never interleave; reopens when the path changes. An empty path writes nothing. The first line
// that cannot be written is reported once on standard error; the caller goes on.
class AppendFile {
public:
    explicit AppendFile(const char* setting) : setting_(setting) {}
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // False when the file cannot be opened. Never waits: a FIFO that no process reads is refused
    // at once, one that has a reader is written like a file.
    bool open(const std::string& path);
    void append(const std::string& path, const std::string& line);

private:
    void close();

    const char* setting_;  // the variable that names the file, for the report
    std::string path_;
    int fd_ = -1;
    bool isPipe_ = false;
    bool reported_ = false;
};

// Writes all of data with one write call where the system allows it; false when some of it could
// not be written.
bool writeAll(int fd, const std::string& data);

}  // namespace nnotes::detail
