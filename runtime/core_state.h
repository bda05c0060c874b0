// State that the core files share with the test API: the journal, the logged texts, the plan
// switches and the status lines. Not part of the runtime's interface.
#pragma once

#include "notes_runtime.h"

#include <string>
#include <utility>
#include <vector>

namespace nnotes::detail {

std::vector<std::string>& journalEntries();
std::vector<std::string>& loggedTexts();

// Puts plan in force in place of NNOTES_FAULTS and restarts the counts; false, and no plan in
// force, when it does not parse.
bool setTestPlan(const std::string& plan);
// Drops any plan; NNOTES_FAULTS is read again by the next runtime start.
void clearTestPlan();

// The status lines that exist now, in creation order: name and text.
std::vector<std::pair<std::string, std::string>> currentStatusLines();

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

// The files named by NNOTES_TRACE and NNOTES_LOG.
AppendFile& traceFile();
AppendFile& logFile();

// Writes all of data with one write call where the system allows it; false when some of it could
// not be written.
bool writeAll(int fd, const std::string& data);

}  // namespace nnotes::detail
