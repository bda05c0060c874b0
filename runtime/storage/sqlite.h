// RAII over SQLite: a connection, its statements, a transaction; each SQLite failure becomes a
// StorageError with the status it stands for, in one place.
#pragma once

#include "nnotes/types.h"
#include "storage/statuses.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace nnotes::detail {

// The status an SQLite result code (extended codes too) stands for; fallback for the codes
// that have none of their own.
nnStatus statusFor(int code, nnStatus fallback);

// SQLite's words for a result code.
std::string sqliteReason(int code);

// How long a locked file is waited for before an operation gives status::busy.
inline constexpr std::chrono::milliseconds defaultBusyTimeout{5000};

// The columns of one row that a statement hands to a row function of ours (see
// Connection::defineRowFunction).
class Columns {
public:
    explicit Columns(sqlite3_value** values) : values_(values) {}
    std::int64_t integer(int column) const;
    std::string_view bytes(int column) const;  // texts and blobs as they are; empty for NULL

private:
    sqlite3_value** values_;
};

// What a row function does with one row, for the target it was pointed at. It may throw
// std::bad_alloc, which fails the statement as running out of memory.
using RowFunction = void (*)(void* target, const Columns& row);

// One use of a statement that its connection keeps: bind, step, read columns. Whatever the use
// leaves behind (a row not read to the end, its bindings) is reset when it ends, so a kept
// statement holds no lock between uses.
class Query {
public:
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // Each throws StorageError when the value cannot be bound (no memory, too big).
    Query& bind(int index, std::int64_t value);
    Query& bindText(int index, std::string_view text);
    Query& bindBlob(int index, std::string_view bytes);
    // True while a row is available; false when done.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    std::int64_t integer(int column) const;
    // The column's integer, or nullopt when it holds anything else (a real, a text, a blob or
    // NULL), which integer() would convert without a word.
    std::optional<std::int64_t> wholeNumber(int column) const;
    std::string text(int column) const;  // blobs too: the bytes as they are

private:
    friend class Connection;
    Query(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Query& bound(int rc);  // throws StorageError unless rc is SQLITE_OK

    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

class Connection {
public:
    // Opens an existing file through the file layer, never creating it; throws StorageError.
    Connection(const std::string& path, bool readOnly, std::chrono::milliseconds busyTimeout);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A use of the statement for sql, prepared at its first use and kept for the next. SQL of
    // ours that does not compile over a file already taken for a stand-in database meets a
    // schema that is damaged; the format check, which decides whether the file is one, says
    // otherwise with `uncompiled`.
    Query query(const char* sql, nnStatus uncompiled = status::damaged);
    void exec(const char* sql) { query(sql).run(); }  // fixed SQL of our own only
    // Makes name, of `columns` arguments, a function over the rows that a statement reads: SQL
    // calls each with every row within one step of the statement, which answers one row (NULL),
    // and with the target the function points at (see RowTarget). So a read of many rows costs
    // SQLite one step. Defined once; the next calls change nothing.
    void defineRowFunction(const char* name, int columns, RowFunction each);

    // A row function as SQL calls it: what it runs, and the target it is pointed at now.
    struct RowCall {
        std::string name;
        RowFunction each;
        void* target = nullptr;
    };

    // Points the row function name, defined before, at target while it lives.
    class RowTarget {
    public:
        RowTarget(Connection& conn, const char* name, void* target);
        ~RowTarget() { *slot_ = nullptr; }
        RowTarget(const RowTarget&) = delete;
        RowTarget& operator=(const RowTarget&) = delete;

    private:
        void** slot_;
    };
    void setBusyTimeout(std::chrono::milliseconds timeout);

private:
    friend class Transaction;
    friend class ReadTransaction;
    struct Finalize {
        void operator()(sqlite3_stmt* stmt) const;
    };

    // The statement for sql, prepared at its first use and kept; throws StorageError.
    sqlite3_stmt* kept(const char* sql, nnStatus uncompiled);

    sqlite3* db_ = nullptr;
    // The row functions defined so far; SQL calls each through its place here, which stays where
    // it is.
    std::deque<RowCall> rowFunctions_;
    // Finalized before the connection closes.
    std::map<std::string, std::unique_ptr<sqlite3_stmt, Finalize>, std::less<>> kept_;
};

// BEGIN IMMEDIATE on construction; rolls back unless committed.
class Transaction {
public:
    explicit Transaction(Connection& conn) : conn_(conn) { conn_.exec("BEGIN IMMEDIATE"); }
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Connection& conn_;
    bool open_ = true;
};

// Reads that share one hold of the file's shared lock, from the first of them to the end of the
// object, in place of a lock taken and let go for each: they see one state of the file, which no
// other process can change meanwhile, and cost one lock cycle in all. Nothing is written in it,
// so it ends as a rollback, which only lets the lock go and cannot fail.
class ReadTransaction {
public:
    explicit ReadTransaction(Connection& conn);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    sqlite3_stmt* end_;  // the ROLLBACK, compiled before the BEGIN
};

}  // namespace nnotes::detail
