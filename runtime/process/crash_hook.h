// The crash test's hook: NNOTES_CRASH_POINT names a step of a note's save, and the process kills
// itself as its save reaches that step.
#pragma once

#include "storage/schema.h"

#include <csignal>
#include <unistd.h>

namespace nnotes::detail {

// point: the setting's step, 0 for none.
inline void crashAt(int point, SaveStep step) {
    if (point == static_cast<int>(step)) {
        kill(getpid(), SIGKILL);
    }
}

}  // namespace nnotes::detail
