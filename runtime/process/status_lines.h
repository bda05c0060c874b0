// The task's status lines, kept in memory, and which of them is the default one.
#pragma once

#include "notes_runtime.h"

#include <algorithm>
#include <string>
#include <vector>

namespace nnotes::detail {

struct StatusLine {
    nnStatusLine handle;
    std::string name;
    std::string text;
};

// As a runtime start leaves them: the task's default line alone, named "Task".
struct StatusLines {
    std::vector<StatusLine> lines{{1, "Task", ""}};
    nnStatusLine defaultLine = 1;
    nnStatusLine nextLine = 2;

    StatusLine* find(nnStatusLine handle) {
        const auto it = std::find_if(lines.begin(), lines.end(), [handle](const StatusLine& line) {
            return line.handle == handle;
        });
        return it == lines.end() ? nullptr : &*it;
    }
};

}  // namespace nnotes::detail
