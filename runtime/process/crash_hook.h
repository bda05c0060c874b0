// The crash test's hook: NNOTES_CRASH_POINT names a step of a note's save, and the process kills
// itself as its save reaches that step.
#pragma once

#include <csignal>
#include <unistd.h>

namespace nnotes::detail {

// The steps of a save, in order; each leaves the file in a state of its own (for a note of two
// items or more: with fewer, the half of them is where the step before left them).
enum class SaveStep {
    begun = 1,       // the transaction holds the file
    itemsDeleted,    // the note's items are gone
    halfInserted,    // the first half of them is back
    allInserted,     // all of them are back
    versionWritten,  // the note's version and signature are written too
    committed,       // the note is stored
};
inline constexpr int saveSteps = static_cast<int>(SaveStep::committed);

// point: the setting's step, 0 for none.
inline void crashAt(int point, SaveStep step) {
    if (point == static_cast<int>(step)) {
        kill(getpid(), SIGKILL);
    }
}

}  // namespace nnotes::detail
