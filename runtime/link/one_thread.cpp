// Sets SQLite up, in the programs that link this file (kelvo, notesdb and the benchmark's limit
// program), as they use it: from one thread, and with no one asking how much memory it holds. Its
// mutexes and its memory counts then cost nothing. Done while the program starts, so that it comes
// before SQLite's first use; a library linked into a program with threads must not do it. A step
// that fails is reported to the runtime, whose start then refuses to run.
#include "nnotes/setup.h"

#include <sqlite3.h>

namespace {

[[maybe_unused]] const bool configured = [] {
    if (const int rc = sqlite3_config(SQLITE_CONFIG_SINGLETHREAD); rc != SQLITE_OK) {
        nnotes::sqliteSetUpFailed("one thread", rc);
        return false;
    }
    if (const int rc = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); rc != SQLITE_OK) {
        nnotes::sqliteSetUpFailed("no memory counts", rc);
        return false;
    }
    return true;
}();

}  // namespace
