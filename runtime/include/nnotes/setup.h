// How a program's own set-up of SQLite went (runtime/link sets SQLite up for the programs before
// main), so that the runtime start can refuse to run on SQLite set up otherwise than meant.
#pragma once

namespace nnotes {

// Says that the set-up step named `what` ("one thread", ...) failed with SQLite's result code.
// The first failure is kept; every runtime start after it fails, with one line that names it.
// Safe before main: it touches nothing that needs constructing.
void sqliteSetUpFailed(const char* what, int result) noexcept;

}  // namespace nnotes
