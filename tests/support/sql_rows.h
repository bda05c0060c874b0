// A file used with SQLite alone, as another tool would use it: SQL run on it, and rows read, for
// the tests that change or check a file behind the runtime's back, and for the database fuzz
// target, which has no test framework.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <memory>
#include <string>

namespace sql_rows {

// Runs sql on the file at path (made when there is none): "" when all of it ran, else SQLite's
// message.
inline std::string runSql(const std::string& path, const std::string& sql) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open(path.c_str(), &raw);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    if (opened != SQLITE_OK ||
        sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        return raw != nullptr ? sqlite3_errmsg(raw) : "cannot open " + path;
    }
    return "";
}

// Calls use with each row that sql, given id, answers; false when SQLite cannot read them to
// their end.
template <typename Use>
bool eachRow(sqlite3* db, const char* sql, sqlite3_int64 id, Use&& use) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        return false;
    }
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    sqlite3_bind_int64(raw, 1, id);
    int step = 0;
    while ((step = sqlite3_step(raw)) == SQLITE_ROW) {
        use(raw);
    }
    return step == SQLITE_DONE;
}

// A column's bytes as they are stored; empty for NULL.
inline std::string bytesOf(sqlite3_stmt* row, int column) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, column));
    return bytes != nullptr
               ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(row, column)))
               : std::string();
}

}  // namespace sql_rows
