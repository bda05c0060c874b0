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
// never interleave; reopens when the path changes. An empty path writes nothing.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // False when the file cannot be opened.
    bool open(const std::string& path);
    void append(const std::string& path, const std::string& line);

private:
    std::string path_;
    int fd_ = -1;
};

// Writes all of data with one write call where the system allows it.
void writeAll(int fd, const std::string& data);

}  // namespace nnotes::detail
