// The failure of a program's SQLite set-up that nnotes::sqliteSetUpFailed() reported, if any.
#pragma once

namespace nnotes::detail {

struct SetUpFailure {
    const char* what = nullptr;  // null when the set-up took, or there was none
    int result = 0;
};
const SetUpFailure& sqliteSetUpFailure();

}  // namespace nnotes::detail
