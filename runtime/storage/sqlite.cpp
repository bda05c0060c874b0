// The SQLite wrappers, and the one place where SQLite's result codes become statuses.
#include "storage/sqlite.h"

#include "storage/file_layer.h"

#include <sqlite3.h>

#include <algorithm>
#include <new>

namespace nnotes::detail {

nnStatus statusFor(int code, nnStatus fallback) {
    // The file ends before a page it says it has: what was read is not what was written.
    if (code == SQLITE_IOERR_SHORT_READ) {
        return status::damaged;
    }
    // The disk would not give back what the file holds: nothing was written.
    if (code == SQLITE_IOERR_READ) {
        return status::readFailed;
    }
    // The file layer's answer for a journal that is a directory (the database's own path is
    // checked before SQLite opens it).
    if (code == SQLITE_CANTOPEN_ISDIR) {
        return status::journalIsDirectory;
    }
    switch (code & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return status::busy;
        case SQLITE_READONLY: return status::readOnly;
        case SQLITE_CORRUPT:
        // Every write gives every column, and a save puts the items it adds after the last it
        // read: a constraint fails only where the pages do not hold what they say.
        case SQLITE_CONSTRAINT: return status::damaged;
        case SQLITE_NOTADB: return status::notADatabase;
        case SQLITE_NOMEM: return status::noMemory;
        case SQLITE_TOOBIG: return status::tooBig;
        case SQLITE_FULL:
        case SQLITE_IOERR: return status::writeFailed;
        default: return fallback;
    }
}

std::string sqliteReason(int code) {
    return sqlite3_errstr(code);
}

namespace {

// The failure of a call on db that answered code; `fallback` for codes with no status of their
// own.
StorageError failure(sqlite3* db, int code, nnStatus fallback) {
    return StorageError(statusFor(code, fallback),
                        db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

// The steps of a row function: each row to the function, no row ever out as an exception.
void stepRow(sqlite3_context* context, int, sqlite3_value** values) {
    try {
        const auto& call = *static_cast<const Connection::RowCall*>(sqlite3_user_data(context));
        if (call.target != nullptr) {
            call.each(call.target, Columns(values));
        }
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    } catch (...) {
        sqlite3_result_error(context, "a row function failed", -1);
    }
}

void endRows(sqlite3_context* context) {
    sqlite3_result_null(context);
}

}  // namespace

std::int64_t Columns::integer(int column) const {
    return sqlite3_value_int64(values_[column]);
}

std::string_view Columns::bytes(int column) const {
    const auto* bytes = static_cast<const char*>(sqlite3_value_blob(values_[column]));
    const auto size = static_cast<std::size_t>(sqlite3_value_bytes(values_[column]));
    return bytes != nullptr ? std::string_view(bytes, size) : std::string_view();
}

Query::~Query() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

// A bind that failed ran out of memory, or was given a value too big for SQLite; anything else is
// a statement of ours that takes no such parameter.
Query& Query::bound(int rc) {
    if (rc != SQLITE_OK) {
        throw failure(db_, rc, status::badArgument);
    }
    return *this;
}

Query& Query::bind(int index, std::int64_t value) {
    return bound(sqlite3_bind_int64(stmt_, index, value));
}

Query& Query::bindText(int index, std::string_view text) {
    return bound(
        sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Query& Query::bindBlob(int index, std::string_view bytes) {
    // A null pointer would bind SQL NULL; an empty value must stay an empty blob.
    return bound(sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : bytes.data(), bytes.size(),
                                     SQLITE_TRANSIENT));
}

bool Query::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    sqlite3_reset(stmt_);
    if (rc != SQLITE_DONE) {
        throw failure(db_, rc, status::writeFailed);
    }
    return false;
}

void Query::run() {
    while (step()) {
    }
}

std::int64_t Query::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

std::optional<std::int64_t> Query::wholeNumber(int column) const {
    const bool integer = sqlite3_column_type(stmt_, column) == SQLITE_INTEGER;
    return integer ? std::optional(sqlite3_column_int64(stmt_, column)) : std::nullopt;
}

std::string Query::text(int column) const {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return bytes != nullptr ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
}

Connection::Connection(const std::string& path, bool readOnly,
                       std::chrono::milliseconds busyTimeout) {
    const int flags =
        (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, fileLayerName());
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(db_, 1);
        // Each page's cells are checked against its bounds as the page is read, so that damage
        // is found before a write builds on it. The pragma reads nothing of the file.
        rc = sqlite3_exec(db_, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        // A failed open may still hand back a handle: close it before raising. The open reads
        // nothing of the file yet, so what failed is opening it.
        const StorageError error = failure(db_, rc, status::unreadable);
        sqlite3_close(db_);
        db_ = nullptr;
        throw error;
    }
    setBusyTimeout(busyTimeout);
}

void Connection::Finalize::operator()(sqlite3_stmt* stmt) const {
    sqlite3_finalize(stmt);
}

Connection::~Connection() {
    kept_.clear();
    sqlite3_close_v2(db_);
}

sqlite3_stmt* Connection::kept(const char* sql, nnStatus uncompiled) {
    auto it = kept_.find(std::string_view(sql));
    if (it == kept_.end()) {
        sqlite3_stmt* stmt = nullptr;
        const int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
        if (rc != SQLITE_OK) {
            throw failure(db_, rc, uncompiled);
        }
        std::unique_ptr<sqlite3_stmt, Finalize> owned(stmt);
        it = kept_.emplace(sql, std::move(owned)).first;
    }
    return it->second.get();
}

Query Connection::query(const char* sql, nnStatus uncompiled) {
    return Query(db_, kept(sql, uncompiled));
}

void Connection::defineRowFunction(const char* name, int columns, RowFunction each) {
    const auto defined = [&](const RowCall& call) { return call.name == name; };
    if (std::any_of(rowFunctions_.begin(), rowFunctions_.end(), defined)) {
        return;
    }
    rowFunctions_.push_back({name, each});
    const int rc =
        sqlite3_create_function_v2(db_, name, columns, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                   &rowFunctions_.back(), nullptr, stepRow, endRows, nullptr);
    if (rc != SQLITE_OK) {
        rowFunctions_.pop_back();
        throw failure(db_, rc, status::noMemory);
    }
}

Connection::RowTarget::RowTarget(Connection& conn, const char* name, void* target) {
    const auto call = std::find_if(conn.rowFunctions_.begin(), conn.rowFunctions_.end(),
                                   [&](const RowCall& one) { return one.name == name; });
    slot_ = &call->target;
    *slot_ = target;
}

void Connection::setBusyTimeout(std::chrono::milliseconds timeout) {
    sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
}

Transaction::~Transaction() {
    if (open_) {
        sqlite3_exec(conn_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

ReadTransaction::ReadTransaction(Connection& conn) : end_(conn.kept("ROLLBACK", status::noMemory)) {
    conn.exec("BEGIN");
}

ReadTransaction::~ReadTransaction() {
    sqlite3_step(end_);
    sqlite3_reset(end_);
}

void Transaction::commit() {
    conn_.exec("COMMIT");
    open_ = false;
}

}  // namespace nnotes::detail
