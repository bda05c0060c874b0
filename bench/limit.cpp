// The benchmark's limit program: kelvo's toggle of one agent written by hand on SQLite alone, with
// kelvo's checks and its verified, durable write and nothing else, so that its time is the least
// that toggle can cost. Used by bench/run.sh.
//
//     kelvo_limit DB AGENT   -> one log line on standard error as kelvo writes it; exit 0,
//                               or 1 with one line on standard error
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kMagic = "nnotes stand-in database";
constexpr std::int64_t kFormatVersion = 1;
constexpr std::int64_t kRequiredMode = 1;
constexpr std::int64_t kAgentClass = 512;
constexpr int kBusyTimeoutMs = 5000;  // the runtime's wait for a locked file
constexpr const char* kFlagsItem = "$AssistFlags";
constexpr std::int64_t kFlagsItemFlags = 5;  // as kelvo writes the item
constexpr std::int64_t kTextType = 0x0500;
constexpr char kEnabled = 'E';

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Outside text with its control characters shown, so that every line stays one line.
std::string shown(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 0x01 && c <= 0x1F) || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

class Database {
public:
    explicit Database(const char* path) {
        sqlite3* db = nullptr;
        const int rc =
            sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        db_.reset(db);  // a failed open may still give a handle
        check(rc);
        exec("PRAGMA cell_size_check = ON");
        sqlite3_busy_timeout(raw(), kBusyTimeoutMs);
    }

    sqlite3* raw() const { return db_.get(); }
    void check(int rc) const {
        if (rc != SQLITE_OK) {
            throw Failure(raw() != nullptr ? sqlite3_errmsg(raw()) : sqlite3_errstr(rc));
        }
    }
    void exec(const char* sql) const { check(sqlite3_exec(raw(), sql, nullptr, nullptr, nullptr)); }

private:
    // Closing rolls back a transaction left open.
    struct Close {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, Close> db_;
};

class Statement {
public:
    Statement(const Database& db, const char* sql) : db_(db) {
        db.check(sqlite3_prepare_v2(db.raw(), sql, -1, &stmt_, nullptr));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::int64_t value) {
        db_.check(sqlite3_bind_int64(stmt_, index, value));
        return *this;
    }
    Statement& bind(int index, std::string_view text) {
        db_.check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC,
                                      SQLITE_UTF8));
        return *this;
    }
    Statement& bindBlob(int index, std::string_view bytes) {
        // Never a null pointer: that would store NULL, not an empty value.
        db_.check(sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : bytes.data(), bytes.size(),
                                      SQLITE_STATIC));
        return *this;
    }
    // True while there is a row; the statement is reset once the rows are done.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        sqlite3_reset(stmt_);
        if (rc != SQLITE_DONE) {
            throw Failure(sqlite3_errmsg(db_.raw()));
        }
        return false;
    }
    void run() {
        while (step()) {
        }
    }
    void reset() { sqlite3_reset(stmt_); }
    bool isInteger(int column) const {
        return sqlite3_column_type(stmt_, column) == SQLITE_INTEGER;
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string text(int column) const {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
        const int size = sqlite3_column_bytes(stmt_, column);
        return bytes != nullptr ? std::string(bytes, static_cast<std::size_t>(size)) : "";
    }

private:
    const Database& db_;
    sqlite3_stmt* stmt_ = nullptr;
};

struct Item {
    std::int64_t position = 0;
    std::string name;
    std::int64_t flags = 0;
    std::int64_t type = 0;
    std::string value;

    bool operator==(const Item&) const = default;
};

struct Note {
    std::int64_t noteClass = 0;
    std::string name;
    bool versionIsInteger = false;
    std::int64_t version = 0;
    std::string signer;
    std::string signedAt;
    std::vector<Item> items;

    bool operator==(const Note&) const = default;
};

// As kelvo reads a note: its row, then its items.
struct Reads {
    Statement row;
    Statement items;
};

Note readNote(Reads& reads, std::int64_t id) {
    reads.row.bind(1, id);
    if (!reads.row.step()) {
        throw Failure("note " + std::to_string(id) + " is missing");
    }
    Statement& row = reads.row;
    Note note{row.integer(0), row.text(1), row.isInteger(2), row.integer(2), row.text(3),
              row.text(4),    {}};
    row.reset();
    reads.items.bind(1, id);
    while (reads.items.step()) {
        const Statement& item = reads.items;
        note.items.push_back(
            {item.integer(0), item.text(1), item.integer(2), item.integer(3), item.text(4)});
    }
    return note;
}

bool isFlags(const Item& item) {
    return sameName(item.name, kFlagsItem);
}

// The first item of the name, as the runtime finds one: ASCII case does not count.
const Item* itemOf(const Note& note, std::string_view name) {
    for (const Item& item : note.items) {
        if (sameName(item.name, name)) {
            return &item;
        }
    }
    return nullptr;
}

// As kelvo's open checks a file: the meta row, read by a statement that compiles only over the
// whole schema, so that a file whose schema is not all there is refused before any use.
void checkMeta(const Database& db) {
    Statement meta(db, "SELECT magic, version, mode FROM meta WHERE NOT EXISTS "
                       "(SELECT 1 FROM notes, items, design_names WHERE 0)");
    if (!meta.step() || meta.text(0) != kMagic || meta.integer(1) != kFormatVersion) {
        throw Failure("not a stand-in database");
    }
    if (meta.integer(2) != kRequiredMode) {
        throw Failure("the database's mode is " + std::to_string(meta.integer(2)) + ", not 1");
    }
    meta.reset();
}

std::int64_t findAgent(const Database& db, const std::string& agent) {
    Statement find(db, "SELECT note_id FROM design_names WHERE class = ? AND is_title = 1 AND "
                       "name = ? ORDER BY note_id LIMIT 1");
    find.bind(1, kAgentClass).bind(2, agent);
    if (!find.step()) {
        throw Failure("no agent titled '" + shown(agent) + "'");
    }
    const std::int64_t id = find.integer(0);
    find.reset();
    return id;
}

// The uid field of a password file line, when the line has one that is a number.
std::optional<uid_t> uidOf(std::string_view line) {
    const std::size_t nameEnd = line.find(':');
    const std::size_t passwordEnd = nameEnd == line.npos ? nameEnd : line.find(':', nameEnd + 1);
    if (passwordEnd == line.npos) {
        return std::nullopt;
    }
    const std::string_view rest = line.substr(passwordEnd + 1);
    const std::string_view field = rest.substr(0, rest.find(':'));
    uid_t uid = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), uid);
    if (field.empty() || error != std::errc{} || end != field.data() + field.size()) {
        return std::nullopt;
    }
    return uid;
}

// The effective user's name from the password file, or the number when it has none.
std::string signerName() {
    const uid_t uid = geteuid();
    std::string name;
    if (std::FILE* file = std::fopen("/etc/passwd", "re")) {
        char* buffer = nullptr;
        std::size_t capacity = 0;
        ssize_t length = 0;
        while ((length = getline(&buffer, &capacity, file)) >= 0) {
            std::string_view line(buffer, static_cast<std::size_t>(length));
            if (line.ends_with('\n')) {
                line.remove_suffix(1);
            }
            if (uidOf(line) == uid) {
                name = line.substr(0, line.find(':'));
                break;
            }
        }
        std::free(buffer);
        std::fclose(file);
    }
    return name.empty() ? std::to_string(uid) : name;
}

std::string timeText(const char* format, bool utc) {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (utc) {
        gmtime_r(&now, &parts);
    } else {
        localtime_r(&now, &parts);
    }
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, format, &parts));
}

// The note as the toggle stores it: every item of the flags name gives way to one text item with
// the new flags after the last item, the version one on, and the new signature.
Note toggled(const Note& first, const std::string& flags) {
    Note meant = first;
    std::erase_if(meant.items, isFlags);
    std::int64_t last = first.items.empty() ? -1 : first.items.back().position;
    if (last == std::numeric_limits<std::int64_t>::max()) {
        throw Failure("the note has no room for another item");
    }
    meant.items.push_back({last + 1, kFlagsItem, kFlagsItemFlags, kTextType, flags});
    if (!first.versionIsInteger || first.version == std::numeric_limits<std::int64_t>::max()) {
        throw Failure("the note has a version that cannot grow");
    }
    meant.version = first.version + 1;
    meant.signer = signerName();
    meant.signedAt = timeText("%Y-%m-%dT%H:%M:%SZ", true);
    return meant;
}

// The one write transaction, which writes only the rows that change: nothing is stored unless the
// note is still the one read first and reads back as meant.
void store(const Database& db, Reads& reads, std::int64_t id, const Note& first,
           const Note& meant) {
    db.exec("BEGIN IMMEDIATE");
    reads.row.bind(1, id);
    if (!reads.row.step() || !reads.row.isInteger(2) || reads.row.integer(2) != first.version) {
        throw Failure("another process changed the agent's note meanwhile");
    }
    reads.row.reset();
    Statement drop(db, "DELETE FROM items WHERE note_id = ? AND position = ?");
    for (const Item& item : first.items) {
        if (isFlags(item)) {
            drop.bind(1, id).bind(2, item.position).run();
        }
    }
    const Item& flags = meant.items.back();
    Statement put(db, "INSERT INTO items (note_id, position, name, flags, type, value) "
                      "VALUES (?, ?, ?, ?, ?, ?)");
    put.bind(1, id).bind(2, flags.position).bind(3, flags.name).bind(4, flags.flags);
    put.bind(5, flags.type).bindBlob(6, flags.value).run();
    Statement sign(db, "UPDATE notes SET version = ?, signer = ?, signed_at = ? WHERE id = ?");
    sign.bind(1, meant.version).bind(2, meant.signer).bind(3, meant.signedAt).bind(4, id).run();
    if (readNote(reads, id) != meant) {
        throw Failure("the agent's note does not read back as it was written");
    }
    db.exec("COMMIT");
}

void logLine(const std::string& agent, const std::string& file, const char* outcome) {
    const std::string line = timeText("%Y-%m-%d %H:%M:%S", false) + "  Kelvo: ... agent '" +
                             shown(agent) + "' in database '" + shown(file) + "' " + outcome + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void toggle(const std::string& path, const std::string& agent) {
    // Mode bits, as the runtime judges them: a process run as root could write any file.
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        throw Failure("the file is read-only");
    }
    const Database db(path.c_str());
    checkMeta(db);
    const std::int64_t id = findAgent(db, agent);
    Reads reads{{db, "SELECT class, name, version, signer, signed_at FROM notes WHERE id = ?"},
                {db, "SELECT position, name, flags, type, value FROM items WHERE note_id = ? "
                     "ORDER BY position"}};
    const Note first = readNote(reads, id);
    if (first.noteClass != kAgentClass) {
        throw Failure("note " + std::to_string(id) + " is not an agent");
    }
    if (itemOf(first, "$AssistInfo") == nullptr) {
        throw Failure("the agent's note has no $AssistInfo item");
    }
    const Item* trigger = itemOf(first, "$AssistTrigger");
    if (trigger == nullptr || trigger->value != "1") {
        logLine(agent, path, "is not a scheduled agent");
        return;
    }
    const Item* old = itemOf(first, kFlagsItem);
    std::string flags = old != nullptr ? old->value : "";
    const bool enabling = flags.find(kEnabled) == std::string::npos;
    if (enabling) {
        flags += kEnabled;
    } else {
        std::erase(flags, kEnabled);
    }
    store(db, reads, id, first, toggled(first, flags));
    logLine(agent, path, enabling ? "has been enabled" : "has been disabled");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: kelvo_limit DB AGENT\n", stderr);
        return 1;
    }
    try {
        toggle(argv[1], argv[2]);
        return 0;
    } catch (const std::exception& error) {
        const std::string line = "kelvo_limit: " + shown(argv[1]) + ": " + shown(error.what());
        std::fprintf(stderr, "%s\n", line.c_str());
        return 1;
    }
}
