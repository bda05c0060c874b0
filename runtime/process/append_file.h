// A file that takes whole lines appended, as the trace, the log and the stats use it.
#pragma once

#include <optional>
#include <string>

namespace nnotes::detail {

// Appends whole lines to a file opened O_APPEND, so that lines written by several processes
// never interleave; reopens when the path changes. An empty path writes nothing. The first line
// that cannot be written is reported once on standard error; the caller goes on.
class AppendFile {
public:
    explicit AppendFile(const char* setting) : setting_(setting) {}
    ~AppendFile() { close(); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens the file at path now, unless it is open already; an empty path names none. Never
    // waits: a FIFO that no process reads is refused at once. When the file cannot take lines:
    // why ("is a directory", "cannot be created: ...", ...); the caller says so, and the lines
    // meant for it are then dropped without another word.
    std::optional<std::string> open(const std::string& path);
    // Appends line to the file at path, opening it first when another one (or none) is open.
    void append(const std::string& path, const std::string& line);
    // For a start that fails: closes and removes the file when the last open() created it, so that
    // the start leaves no file of its own making behind.
    void removeIfCreated();
    // For a start that succeeds: the file is the process's own now, whatever a later start does.
    void keep() { created_ = false; }

private:
    // Closes the file and opens the one at path in its place; errno's value when that fails.
    int reopen(const std::string& path);
    void close();

    const char* setting_;  // the variable that names the file, for the report
    std::string path_;
    int fd_ = -1;
    bool reported_ = false;  // a failure with this path was told, by the report or by the caller
    bool created_ = false;   // open() made the file, and no start has kept it since
};

// Writes all of data with one write call where the system allows it; false, with errno set, when
// some of it could not be written. Every write to a file or to standard error goes through here:
// a reader that went away fails the write (EPIPE) instead of ending the process with SIGPIPE.
bool writeAll(int fd, const std::string& data);

}  // namespace nnotes::detail
