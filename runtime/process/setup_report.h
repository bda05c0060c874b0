// The failure of a program's SQLite set-up that nnotes::sqliteSetUpFailed() reported, if any.
#pragma once

#include <string>

namespace nnotes::detail {

struct SetUpFailure {
    const char* what = nullptr;  // null when the set-up took, or there was none
    int result = 0;
};
const SetUpFailure& sqliteSetUpFailure();

// The one line on standard error that refuses a start over failure:
// "nnotes: SQLite could not be set up (STEP): REASON".
std::string setUpRefusal(const SetUpFailure& failure);

}  // namespace nnotes::detail
