// Sets SQLite up, in the programs that link this file (kelvo, notesdb and the benchmark's limit
// program), as they use it: from one thread, and with no one asking how much memory it holds. Its
// mutexes and its memory counts then cost nothing. Done while the program starts, so that it comes
// before SQLite's first use; a library linked into a program with threads must not do it.
#include <sqlite3.h>

namespace {

[[maybe_unused]] const bool configured = sqlite3_config(SQLITE_CONFIG_SINGLETHREAD) == SQLITE_OK &&
                                         sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

}  // namespace
