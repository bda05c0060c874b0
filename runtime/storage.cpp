// SQLite access for stand-in databases: wrappers, the open checks, the schema and its queries.
// Only prepared statements with bound parameters reach SQLite; no outside text is spliced in.
#include "storage.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace nnotes::detail {
namespace {

// Opens existing SQLite files, refuses those without the expected format, and reads and writes the
// notes, items and design names in them. openDbFile resolves the path, checks the file's kind and
// mode bits, connects, and lets checkStandIn compare the meta row. The queries then bind values to
// a Statement, step it and copy columns out; a failing step or prepare becomes a StorageError
// through fail and statusForSqlite. The busy timeout is shared by all connections, while cached
// statements belong to one. The note and item writers open no transaction themselves, so a caller
// that needs several writes to land together holds a Transaction around them.
constexpr const char* kMagic = "nnotes stand-in database";
constexpr std::int64_t kFormatVersion = 1;
constexpr std::size_t kMaxPath = 255;  // the task's path buffers hold 256 bytes

std::atomic<int> busyTimeoutMs{5000};

[[noreturn]] void fail(sqlite3* db, int code, nnStatus fallback) {
    // SQLite owns this text and may replace it on the next call, but StorageError copies it.
    // Without a handle, the general text for the code is used.
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    throw StorageError(statusForSqlite(code, fallback), message);
}

}  // namespace

nnStatus statusForSqlite(int code, nnStatus fallback) {
    // Connections report extended codes, whose low byte is the primary code. SQLITE_BUSY_SNAPSHOT
    // is 517, and 517 & 0xFF gives 5, SQLITE_BUSY, so it maps to busy like the plain code.
    switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return status::busy;
    case SQLITE_READONLY: return status::readOnly;
    case SQLITE_CORRUPT: return status::damaged;
    case SQLITE_NOTADB: return status::notADatabase;
    case SQLITE_NOMEM: return status::noMemory;
    case SQLITE_FULL:
    case SQLITE_IOERR: return status::writeFailed;
    default: return fallback;
    }
}

// A connection that is already open picks up the new value when its next Transaction starts; until
// then its reads wait for the old time.
void setBusyTimeout(std::chrono::milliseconds timeout) {
    busyTimeoutMs = static_cast<int>(timeout.count());
}

// --- wrappers -------------------------------------------------------------------------------

Connection::Connection(const std::string& path, bool readOnly) {
    // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database.
    // NOMUTEX drops SQLite's own locking, so two threads must not use one connection at the same
    // time.
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                      SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open may still hand back a handle: close it before raising.
        const StorageError error(statusForSqlite(rc, status::notADatabase),
                                 db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
        // The message belongs to the handle, so the error above has to be built before this close.
        // The destructor does not run when a constructor throws, so the handle must be released
        // here.
        sqlite3_close(db_);
        db_ = nullptr;
        throw error;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, busyTimeoutMs);
}

Connection::~Connection() {
    // Members are destroyed after this body, so without the explicit clear the cached statements
    // would still be unfinalized when the connection is closed.
    cache_.clear();
    sqlite3_close_v2(db_);
}

Statement Connection::prepare(const char* sql) { return Statement(db_, sql); }

Statement& Connection::cached(const char* sql) {
    // The SQL text is the key, so the same text gives back the same compiled statement. A std::map
    // does not move its entries, so a returned reference stays valid when later calls add more.
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
        it = cache_.emplace(sql, Statement(db_, sql)).first;
    }
    return it->second;
}

// Prepare compiles just the first statement of the text, so pass one statement per call. The
// temporary is finalized as soon as it has run.
void Connection::exec(const char* sql) { Statement(db_, sql).run(); }

std::int64_t Connection::lastInsertId() const { return sqlite3_last_insert_rowid(db_); }

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
    const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        // A table that is not there: a file of someone else's.
        fail(db, rc, status::notADatabase);
    }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
    // The source gives up its handle, so its destructor finalizes null, which SQLite ignores, and
    // the statement is not finalized twice.
    other.stmt_ = nullptr;
}

Statement& Statement::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

Statement& Statement::bindText(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes before returning. findDesign depends on this:
    // it binds a temporary lower-case string that is gone before the first step.
    sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

Statement& Statement::bindBlob(int index, std::string_view bytes) {
    // A null pointer would bind SQL NULL; an empty value must stay an empty blob.
    sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : bytes.data(), bytes.size(),
                        SQLITE_TRANSIENT);
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    // Resetting on an error as well as at the end releases the statement's hold on the database
    // and lets it run again. Its bindings survive the reset, and the connection still has the
    // error message for fail.
    sqlite3_reset(stmt_);
    if (rc != SQLITE_DONE) {
        fail(db_, rc, status::writeFailed);
    }
    return false;
}

void Statement::run() {
    while (step()) {
    }
    // A cached statement would otherwise keep the last caller's values; after this, a parameter
    // left unbound is NULL. Callers therefore bind every parameter again before each run.
    sqlite3_clear_bindings(stmt_);
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::text(int column) const {
    // Reading as a blob with an explicit size keeps embedded zero bytes. NULL and an empty value
    // both come out as an empty string; isNull tells them apart.
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return bytes != nullptr ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Transaction::Transaction(Connection& conn) : conn_(conn) {
    // The timeout is set again because setBusyTimeout may have changed it since the connection
    // opened. BEGIN IMMEDIATE takes the write lock at once, so a competing writer shows up here as
    // busy and not halfway through the work.
    sqlite3_busy_timeout(conn_.raw(), busyTimeoutMs);
    conn_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (open_) {
        // This may run while another exception is unwinding, so it uses sqlite3_exec, which
        // returns a code, and not conn_.exec, which throws.
        sqlite3_exec(conn_.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Transaction::commit() {
    conn_.exec("COMMIT");
    // Cleared after COMMIT has succeeded: if COMMIT throws, open_ is still true and the destructor
    // rolls back.
    open_ = false;
}

// --- files ----------------------------------------------------------------------------------

std::string resolveAgainst(const std::string& base, const std::string& path) {
    // Works on the text alone and does not touch the disk, so symbolic links stay unresolved. Base
    // "/data" with "mail/../a.db" gives "/data/a.db".
    const std::filesystem::path p(path);
    return (p.is_absolute() ? p : std::filesystem::path(base) / p).lexically_normal().string();
}

std::string fileWithin(const std::string& path, const std::string& dataDir) {
    if (dataDir.empty()) {
        return path;
    }
    // The closing slash keeps "/database/a.db" from counting as inside "/data". With "/data", the
    // path "/data/mail/a.db" becomes "mail/a.db". Characters are compared, so both paths must be
    // spelled the same way.
    const std::string prefix = dataDir.back() == '/' ? dataDir : dataDir + '/';
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
        return path.substr(prefix.size());
    }
    return path;
}

namespace {

std::string canonicalPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
        // Saved at once, because building the exception's string could change errno.
        const int error = errno;
        if (error == ENAMETOOLONG) {
            throw StorageError(status::pathTooLong, path);
        }
        if (error == EACCES) {
            throw StorageError(status::unreadable, path);
        }
        throw StorageError(status::fileMissing, path);
    }
    std::string canonical = resolved;
    // The limit applies to the resolved path, so a short link to a long path is refused too. 255
    // bytes pass and 256 do not.
    if (canonical.size() > kMaxPath) {
        throw StorageError(status::pathTooLong, canonical);
    }
    return canonical;
}

// Reads the meta row and compiles a statement over every table: both only touch the schema,
// so a file that is not ours or whose schema pages are damaged is refused before any use.
std::uint16_t checkStandIn(Connection& conn) {
    Statement meta = conn.prepare("SELECT magic, version, mode FROM meta");
    // step() has to come first: the columns can be read only while a row is available, and the
    // short circuit skips them when meta is empty.
    if (!meta.step() || meta.text(0) != kMagic || meta.integer(1) != kFormatVersion) {
        throw StorageError(status::notADatabase, "not a stand-in database");
    }
    const auto mode = static_cast<std::uint16_t>(meta.integer(2));
    // Compiling is the whole check, and the statement is never stepped. If one of the tables is
    // missing, the Statement constructor throws notADatabase.
    conn.prepare("SELECT 1 FROM notes, items, design_names LIMIT 0");
    return mode;
}

}  // namespace

std::shared_ptr<DbFile> openDbFile(const std::string& path, const std::string& dataDir) {
    auto file = std::make_shared<DbFile>();
    file->path = canonicalPath(path);
    struct stat info {};
    if (stat(file->path.c_str(), &info) != 0) {
        throw StorageError(status::fileMissing, file->path);
    }
    if (S_ISDIR(info.st_mode)) {
        throw StorageError(status::isDirectory, file->path);
    }
    // Mode bits, not access(): a process run as root reads everything.
    if ((info.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) == 0) {
        throw StorageError(status::unreadable, file->path);
    }
    // Pipes, sockets and devices are refused here, before SQLite tries to open them.
    if (!S_ISREG(info.st_mode)) {
        throw StorageError(status::notADatabase, file->path);
    }
    // The file counts as read-only when nobody has a write bit, and SQLite then opens it read-only
    // as well.
    file->readOnly = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    file->conn = std::make_unique<Connection>(file->path, file->readOnly);
    file->mode = checkStandIn(*file->conn);
    file->shortName = fileWithin(file->path, dataDir);
    return file;
}

void createSchema(Connection& conn) {
    // All tables, indexes and the meta row are committed together, so a failure midway leaves none
    // of them behind. Running this on a file that already has the tables throws.
    Transaction tx(conn);
    conn.exec("CREATE TABLE meta (magic TEXT NOT NULL, version INTEGER NOT NULL, "
              "mode INTEGER NOT NULL)");
    conn.exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, class INTEGER NOT NULL, "
              "name TEXT NOT NULL, version INTEGER NOT NULL, signer TEXT NOT NULL DEFAULT '', "
              "signed_at TEXT NOT NULL DEFAULT '')");
    // WITHOUT ROWID stores the rows in primary key order, so a note's items lie together and
    // already sorted by position.
    conn.exec("CREATE TABLE items (note_id INTEGER NOT NULL, position INTEGER NOT NULL, "
              "name TEXT NOT NULL, flags INTEGER NOT NULL, type INTEGER NOT NULL, "
              "value BLOB NOT NULL, PRIMARY KEY (note_id, position)) WITHOUT ROWID");
    // One row per title and per alias: `name` as stored for the exact lookup, `folded` in
    // lower case for the plain one.
    conn.exec("CREATE TABLE design_names (note_id INTEGER NOT NULL, class INTEGER NOT NULL, "
              "is_title INTEGER NOT NULL, name TEXT NOT NULL, folded TEXT NOT NULL)");
    // With note_id as the last column, the lowest matching id can be taken straight from the index
    // without sorting.
    conn.exec("CREATE INDEX design_by_title ON design_names (class, is_title, name, note_id)");
    conn.exec("CREATE INDEX design_by_folded ON design_names (class, folded, note_id)");
    conn.prepare("INSERT INTO meta (magic, version, mode) VALUES (?, ?, 1)")
        .bindText(1, kMagic)
        .bind(2, kFormatVersion)
        .run();
    tx.commit();
}

// --- notes and items -------------------------------------------------------------------------

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

bool sameItemName(std::string_view a, std::string_view b) {
    // Folding never changes the length, so names of different sizes are told apart without making
    // the two lower-case copies.
    return a.size() == b.size() && asciiLower(a) == asciiLower(b);
}

namespace {

// The column numbers follow the SELECT lists of readNote and notesOfClass; change all three
// together.
NoteRow noteFrom(const Statement& row) {
    NoteRow note;
    note.id = static_cast<nnNoteId>(row.integer(0));
    note.noteClass = static_cast<std::uint16_t>(row.integer(1));
    note.name = row.text(2);
    note.version = row.integer(3);
    note.signer = row.text(4);
    note.signedAt = row.text(5);
    return note;
}

// Expects name, flags, type, value in that order, as readItems and readItem select them.
StoredItem itemFrom(const Statement& row) {
    StoredItem item;
    item.name = row.text(0);
    item.flags = static_cast<std::uint16_t>(row.integer(1));
    item.type = static_cast<std::uint16_t>(row.integer(2));
    item.data = row.text(3);
    return item;
}

}  // namespace

std::optional<NoteRow> readNote(Connection& conn, nnNoteId id) {
    Statement row = conn.prepare(
        "SELECT id, class, name, version, signer, signed_at FROM notes WHERE id = ?");
    row.bind(1, id);
    if (!row.step()) {
        return std::nullopt;
    }
    NoteRow note = noteFrom(row);
    return note;
}

std::vector<StoredItem> readItems(Connection& conn, nnNoteId id) {
    Statement rows = conn.prepare(
        "SELECT name, flags, type, value FROM items WHERE note_id = ? ORDER BY position");
    rows.bind(1, id);
    std::vector<StoredItem> items;
    while (rows.step()) {
        items.push_back(itemFrom(rows));
    }
    return items;
}

std::optional<StoredItem> readItem(Connection& conn, nnNoteId id, std::string_view name) {
    // NOCASE folds ASCII letters only, as sameItemName does.
    Statement rows = conn.prepare("SELECT name, flags, type, value FROM items WHERE note_id = ? "
                                  "AND name = ? COLLATE NOCASE ORDER BY position LIMIT 1");
    rows.bind(1, id).bindText(2, name);
    if (!rows.step()) {
        return std::nullopt;
    }
    StoredItem item = itemFrom(rows);
    return item;
}

nnNoteId insertNote(Connection& conn, std::uint16_t noteClass, std::string_view name) {
    conn.cached("INSERT INTO notes (class, name, version) VALUES (?, ?, 1)")
        .bind(1, noteClass)
        .bindText(2, name)
        .run();
    // Must be read before the design_names inserts below, since each of those replaces the
    // connection's last row id.
    const auto id = static_cast<nnNoteId>(conn.lastInsertId());
    Statement& names = conn.cached(
        "INSERT INTO design_names (note_id, class, is_title, name, folded) VALUES (?, ?, ?, ?, ?)");
    bool title = true;
    std::size_t start = 0;
    // The <= gives an empty name one pass, so it still gets its title row. "Main|M" has size 6:
    // the first pass takes "Main" and sets start to 5, the second takes "M" and sets it to 7,
    // which ends the loop.
    while (start <= name.size()) {
        const std::size_t bar = std::min(name.find('|', start), name.size());
        const std::string_view part = name.substr(start, bar - start);
        // Empty aliases are skipped, so "A||B" gives the rows A and B, but the title is stored
        // even when empty.
        if (title || !part.empty()) {
            names.bind(1, id).bind(2, noteClass).bind(3, title ? 1 : 0).bindText(4, part);
            names.bindText(5, asciiLower(part)).run();
        }
        title = false;
        start = bar + 1;
    }
    return id;
}

void deleteItems(Connection& conn, nnNoteId id) {
    conn.prepare("DELETE FROM items WHERE note_id = ?").bind(1, id).run();
}

// The caller picks the position. One that the note already uses breaks the primary key and throws
// writeFailed, so clear the old items first when numbering starts again.
void insertItem(Connection& conn, nnNoteId id, std::int64_t position, const StoredItem& item) {
    conn.cached("INSERT INTO items (note_id, position, name, flags, type, value) "
                 "VALUES (?, ?, ?, ?, ?, ?)")
        .bind(1, id)
        .bind(2, position)
        .bindText(3, item.name)
        .bind(4, item.flags)
        .bind(5, item.type)
        .bindBlob(6, item.data)
        .run();
}

std::int64_t bumpVersion(Connection& conn, nnNoteId id, const std::string& signer,
                         const std::string& signedAt) {
    // An empty signer leaves the signer and date of the last signature in place.
    if (signer.empty()) {
        conn.prepare("UPDATE notes SET version = version + 1 WHERE id = ?").bind(1, id).run();
    } else {
        conn.prepare("UPDATE notes SET version = version + 1, signer = ?, signed_at = ? "
                     "WHERE id = ?")
            .bindText(1, signer)
            .bindText(2, signedAt)
            .bind(3, id)
            .run();
    }
    const auto note = readNote(conn, id);
    // An unknown id matches no row in the update, so nothing is read back and the answer is 0.
    return note ? note->version : 0;
}

std::optional<nnNoteId> findDesign(Connection& conn, std::uint16_t noteClass, std::string_view name,
                                   bool exact) {
    // For a note named "Main|M", the exact lookup finds "Main" but neither "main" nor "M"; the
    // plain one finds all three.
    Statement rows = exact ? conn.prepare("SELECT note_id FROM design_names WHERE class = ? AND "
                                          "is_title = 1 AND name = ? ORDER BY note_id LIMIT 1")
                           : conn.prepare("SELECT note_id FROM design_names WHERE class = ? AND "
                                          "folded = ? ORDER BY note_id LIMIT 1");
    rows.bind(1, noteClass);
    if (exact) {
        rows.bindText(2, name);
    } else {
        rows.bindText(2, asciiLower(name));
    }
    if (!rows.step()) {
        return std::nullopt;
    }
    const auto id = static_cast<nnNoteId>(rows.integer(0));
    return id;
}

// The whole name has to match: "main|m" finds "Main|M", while "main" alone does not.
std::optional<nnNoteId> findByStoredName(Connection& conn, std::uint16_t noteClass,
                                         std::string_view name) {
    // NOCASE folds ASCII letters only, as the plain lookup does.
    Statement rows = conn.prepare("SELECT id FROM notes WHERE class = ? AND name = ? "
                                  "COLLATE NOCASE ORDER BY id LIMIT 1");
    rows.bind(1, noteClass).bindText(2, name);
    if (!rows.step()) {
        return std::nullopt;
    }
    const auto id = static_cast<nnNoteId>(rows.integer(0));
    return id;
}

std::vector<NoteRow> notesOfClass(Connection& conn, std::uint16_t noteClass) {
    Statement rows = conn.prepare("SELECT id, class, name, version, signer, signed_at FROM notes "
                                  "WHERE class = ? ORDER BY id");
    rows.bind(1, noteClass);
    std::vector<NoteRow> notes;
    while (rows.step()) {
        notes.push_back(noteFrom(rows));
    }
    return notes;
}

bool flagsEnabled(const std::optional<StoredItem>& flags) {
    // A missing item counts as disabled, and so does a lower-case 'e'. List entries are joined
    // with ';', which cannot add an 'E' of its own.
    return flags && valueText(flags->type, flags->data, ';').find('E') != std::string::npos;
}

}  // namespace nnotes::detail
