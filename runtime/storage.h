// The stand-in's file layer: RAII over SQLite, the schema, the checks that refuse a file before it
// is used, and the queries that the runtime and the admin API share.
#pragma once

#include "internal.h"
#include "nnotes_admin.h"

#include <chrono>
#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace nnotes::detail {

// A storage failure, already turned into the status the runtime returns for it.
class StorageError : public std::runtime_error {
public:
    StorageError(nnStatus status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    nnStatus status() const { return status_; }

private:
    nnStatus status_;
};


class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;

    Statement& bind(int index, std::int64_t value);
    Statement& bindText(int index, std::string_view text);
    Statement& bindBlob(int index, std::string_view bytes);
    // True while a row is available; false when done. Resets the statement when done.
    bool step();
    // Runs a statement that returns no rows, and resets it for the next bindings.
    void run();
    std::int64_t integer(int column) const;
    std::string text(int column) const;  // blobs too: the bytes as they are
    bool isNull(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
public:
    // Opens an existing file, never creating it; throws StorageError.
    Connection(const std::string& path, bool readOnly);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Statement prepare(const char* sql);
    // A statement kept for reuse, for writes that run to completion (so it holds no lock).
    Statement& cached(const char* sql);
    void exec(const char* sql);  // fixed SQL of our own only
    std::int64_t lastInsertId() const;
    sqlite3* raw() const { return db_; }

private:
    sqlite3* db_ = nullptr;
    std::map<std::string, Statement> cache_;  // finalized before the connection closes
};

// BEGIN IMMEDIATE on construction; rolls back unless committed.
class Transaction {
public:
    explicit Transaction(Connection& conn);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Connection& conn_;
    bool open_ = true;
};

// The status for a SQLite result code; `fallback` for codes with no status of their own.
nnStatus statusForSqlite(int code, nnStatus fallback);

// --- files -------------------------------------------------------------------------------------

// path made absolute against base (when relative) and lexically normalised.
std::string resolveAgainst(const std::string& base, const std::string& path);

// An open stand-in database file.
struct DbFile {
    std::unique_ptr<Connection> conn;
    std::string path;       // canonical
    std::string shortName;  // relative to the data directory when inside it, else the path
    bool readOnly = false;
    std::uint16_t mode = 1;
};

// Canonicalises path (already absolute) and opens it after every check; throws StorageError.
// Costs the same whatever the database holds: no scan, no integrity check.
std::shared_ptr<DbFile> openDbFile(const std::string& path, const std::string& dataDir);

// The file part as the path split answers it: relative to dataDir when inside it.
std::string fileWithin(const std::string& path, const std::string& dataDir);

// Creates the schema in an empty file.
void createSchema(Connection& conn);

// --- notes and items -------------------------------------------------------------------------

using StoredItem = admin::Item;

struct NoteRow {
    nnNoteId id = 0;
    std::uint16_t noteClass = 0;
    std::string name;
    std::int64_t version = 0;
    std::string signer;
    std::string signedAt;
};

std::optional<NoteRow> readNote(Connection& conn, nnNoteId id);
std::vector<StoredItem> readItems(Connection& conn, nnNoteId id);
// The first item of that name (ASCII case ignored), read from the file now.
std::optional<StoredItem> readItem(Connection& conn, nnNoteId id, std::string_view name);

// Inserts a note with its name rows for the design lookups; version 1.
nnNoteId insertNote(Connection& conn, std::uint16_t noteClass, std::string_view name);
void deleteItems(Connection& conn, nnNoteId id);
void insertItem(Connection& conn, nnNoteId id, std::int64_t position, const StoredItem& item);
// Bumps the version (and records a signature when signer is non-empty); answers the new version.
std::int64_t bumpVersion(Connection& conn, nnNoteId id, const std::string& signer,
                         const std::string& signedAt);

// Lowest note id of class whose title equals name exactly, or (plain) whose title or an alias
// equals it ignoring ASCII case.
std::optional<nnNoteId> findDesign(Connection& conn, std::uint16_t noteClass, std::string_view name,
                                   bool exact);
// Lowest note id of class whose whole stored name ("Title|alias") equals name ignoring ASCII case.
std::optional<nnNoteId> findByStoredName(Connection& conn, std::uint16_t noteClass,
                                         std::string_view name);
std::vector<NoteRow> notesOfClass(Connection& conn, std::uint16_t noteClass);

// Item names compare ignoring ASCII case.
bool sameItemName(std::string_view a, std::string_view b);
std::string asciiLower(std::string_view text);

// How long a locked file is waited for before an operation gives status::busy.
void setBusyTimeout(std::chrono::milliseconds timeout);

// --- values ----------------------------------------------------------------------------------

// The value's text: text as it is, list entries joined by separator, a number in its shortest
// form that reads back the same; empty for an unknown type or a malformed number.
std::string valueText(std::uint16_t type, std::string_view data, char separator);

// The agent flag rule: enabled when the flags text holds an uppercase 'E'.
bool flagsEnabled(const std::optional<StoredItem>& flags);

}  // namespace nnotes::detail
