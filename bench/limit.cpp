// The benchmark's limit program: kelvo's toggle of one agent written by hand on SQLite and the
// stand-in's file layer alone (the page checks every save makes), with kelvo's checks and its
// verified, durable write and nothing else, so that its time is the least that toggle can cost.
// Used by bench/run.sh.
//
//     kelvo_limit DB AGENT   -> one log line on standard error as kelvo writes it; exit 0,
//                               or 1 with one line on standard error
#include "storage/file_layer.h"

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
        const int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                       nnotes::detail::fileLayerName());
        db_.reset(db);  // a failed open may still give a handle
        check(rc);
        exec("PRAGMA cell_size_check = ON");
        sqlite3_busy_timeout(raw(), kBusyTimeoutMs);
    }

    sqlite3* raw() const { return db_.get(); }
    bool check(int rc) const {
        if (rc != SQLITE_OK) {
            throw Failure(raw() != nullptr ? sqlite3_errmsg(raw()) : sqlite3_errstr(rc));
        }
        return true;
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

// A note's items as read, their names and values kept in one block of bytes that later reads
// reuse, so that a pass over the note allocates nothing once the block is big enough.
class Items {
public:
    struct Item {
        std::int64_t position = 0;
        std::size_t name = 0;  // offsets into the block, and sizes
        std::size_t nameSize = 0;
        std::int64_t flags = 0;
        std::int64_t type = 0;
        std::size_t value = 0;
        std::size_t valueSize = 0;
    };

    void clear() {
        items_.clear();
        bytes_.clear();
    }
    // Room for items holding bytes bytes of names and values in all.
    void reserve(std::size_t items, std::size_t bytes) {
        items_.reserve(items);
        bytes_.reserve(bytes);
    }
    std::size_t byteCount() const { return bytes_.size(); }
    void add(std::int64_t position, std::string_view name, std::int64_t flags, std::int64_t type,
             std::string_view value) {
        items_.push_back({position, bytes_.size(), name.size(), flags, type,
                          bytes_.size() + name.size(), value.size()});
        bytes_.append(name).append(value);
    }
    std::size_t size() const { return items_.size(); }
    const Item& operator[](std::size_t i) const { return items_[i]; }
    std::string_view name(const Item& item) const { return view(item.name, item.nameSize); }
    std::string_view value(const Item& item) const { return view(item.value, item.valueSize); }
    std::int64_t lastPosition() const { return items_.empty() ? -1 : items_.back().position; }

private:
    std::string_view view(std::size_t at, std::size_t size) const {
        return std::string_view(bytes_).substr(at, size);
    }

    std::vector<Item> items_;
    std::string bytes_;
};

// A note's row as read.
struct Row {
    std::int64_t noteClass = 0;
    std::string name;
    bool versionIsInteger = false;
    std::int64_t version = 0;
    std::string signer;
    std::string signedAt;

    bool operator==(const Row&) const = default;
};

std::string_view bytesOf(sqlite3_value* value) {
    const auto* bytes = static_cast<const char*>(sqlite3_value_blob(value));
    return bytes != nullptr
               ? std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(value)))
               : std::string_view();
}

// One SQL function over the note's item rows, so that SQLite hands over every row in one step:
// it adds each to the items it is given, and notes whether the rows came in their order.
struct Collect {
    Items* items = nullptr;
    bool ordered = true;
};

void collectRow(sqlite3_context* context, int, sqlite3_value** columns) {
    auto& collect = *static_cast<Collect*>(sqlite3_user_data(context));
    const std::int64_t position = sqlite3_value_int64(columns[0]);
    collect.ordered = collect.ordered && position > collect.items->lastPosition();
    collect.items->add(position, bytesOf(columns[1]), sqlite3_value_int64(columns[2]),
                       sqlite3_value_int64(columns[3]), bytesOf(columns[4]));
}

void collectEnd(sqlite3_context*) {}

bool isFlags(std::string_view name) {
    return sameName(name, kFlagsItem);
}

// The first item of the name, as the runtime finds one: ASCII case does not count.
const Items::Item* itemOf(const Items& items, std::string_view name) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (sameName(items.name(items[i]), name)) {
            return &items[i];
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

// The reads of a note, as kelvo makes them: its row, then all its items in one step.
class Reads {
public:
    // Registers the note_items function first, which the items' statement calls.
    explicit Reads(const Database& db)
        : registered_(
              db.check(sqlite3_create_function_v2(db.raw(), "note_items", 5, SQLITE_UTF8, &collect_,
                                                  nullptr, collectRow, collectEnd, nullptr))),
          row_(db, "SELECT class, name, version, signer, signed_at FROM notes WHERE id = ?"),
          items_(db, "SELECT note_items(position, name, flags, type, value) FROM items "
                     "WHERE note_id = ?") {}

    Row row(std::int64_t id) {
        row_.bind(1, id);
        if (!row_.step()) {
            throw Failure("note " + std::to_string(id) + " is missing");
        }
        Row row{row_.integer(0), row_.text(1), row_.isInteger(2),
                row_.integer(2), row_.text(3), row_.text(4)};
        row_.reset();
        return row;
    }
    // The items into items, in the order of their positions.
    void items(std::int64_t id, Items& items) {
        items.clear();
        collect_ = {&items, true};
        items_.bind(1, id).run();
        if (!collect_.ordered) {
            throw Failure("the items of note " + std::to_string(id) + " came out of order");
        }
    }

private:
    Collect collect_;  // what the note_items function adds to
    bool registered_;
    Statement row_;
    Statement items_;
};

// The signature a save stores.
struct Signature {
    std::string signer;
    std::string signedAt;
};

// Whether the items read back are first's without its flags items, then the new flags item.
bool readsBackAsMeant(const Items& first, const Items& back, std::int64_t flagsPosition,
                      std::string_view flags) {
    std::size_t b = 0;
    for (std::size_t f = 0; f < first.size(); ++f) {
        const Items::Item& was = first[f];
        if (isFlags(first.name(was))) {
            continue;
        }
        if (b == back.size()) {
            return false;
        }
        const Items::Item& now = back[b++];
        if (now.position != was.position || now.flags != was.flags || now.type != was.type ||
            back.name(now) != first.name(was) || back.value(now) != first.value(was)) {
            return false;
        }
    }
    if (b + 1 != back.size()) {
        return false;
    }
    const Items::Item& last = back[b];
    return last.position == flagsPosition && back.name(last) == kFlagsItem &&
           last.flags == kFlagsItemFlags && last.type == kTextType && back.value(last) == flags;
}

// The one write transaction, which writes only the rows that change (every item of the flags name
// gives way to one text item with the new flags after the last item, the version one on, the new
// signature): nothing is stored unless the note is still the one read first and reads back as
// meant.
void store(const Database& db, Reads& reads, std::int64_t id, const Row& row, const Items& first,
           const std::string& flags, Items& back) {
    const std::int64_t last = first.lastPosition();
    if (last == std::numeric_limits<std::int64_t>::max()) {
        throw Failure("the note has no room for another item");
    }
    if (!row.versionIsInteger || row.version == std::numeric_limits<std::int64_t>::max()) {
        throw Failure("the note has a version that cannot grow");
    }
    const Signature signature{signerName(), timeText("%Y-%m-%dT%H:%M:%SZ", true)};
    db.exec("BEGIN IMMEDIATE");
    const Row now = reads.row(id);
    if (!now.versionIsInteger || now.version != row.version) {
        throw Failure("another process changed the agent's note meanwhile");
    }
    Statement drop(db, "DELETE FROM items WHERE note_id = ? AND position = ?");
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (isFlags(first.name(first[i]))) {
            drop.bind(1, id).bind(2, first[i].position).run();
        }
    }
    Statement put(db, "INSERT INTO items (note_id, position, name, flags, type, value) "
                      "VALUES (?, ?, ?, ?, ?, ?)");
    put.bind(1, id).bind(2, last + 1).bind(3, kFlagsItem).bind(4, kFlagsItemFlags);
    put.bind(5, kTextType).bindBlob(6, flags).run();
    Statement sign(db, "UPDATE notes SET version = ?, signer = ?, signed_at = ? WHERE id = ?");
    sign.bind(1, row.version + 1).bind(2, signature.signer).bind(3, signature.signedAt);
    sign.bind(4, id).run();
    // The row and the items read back: the whole note as meant, or nothing is stored.
    Row meant = row;
    meant.version = row.version + 1;
    meant.signer = signature.signer;
    meant.signedAt = signature.signedAt;
    const bool rowBack = reads.row(id) == meant;
    // Room for the whole note at once, which a large value would otherwise be copied into more
    // than once as the block grows.
    back.reserve(first.size() + 1,
                 first.byteCount() + std::string_view(kFlagsItem).size() + flags.size());
    reads.items(id, back);
    if (!rowBack || !readsBackAsMeant(first, back, last + 1, flags)) {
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
    // Every read before the write shares one hold of the file's shared lock, one lock cycle in
    // place of five (the schema, the meta row, the agent's name, its row, its items): the header's
    // schema version takes the lock without the schema, so that compiling the meta statement reads
    // the schema under it. Each of kelvo's reads is a call of its own that must see the file as it
    // is then, so it cannot do this.
    db.exec("BEGIN");
    db.exec("PRAGMA schema_version");
    checkMeta(db);
    const std::int64_t id = findAgent(db, agent);
    Reads reads(db);
    const Row row = reads.row(id);
    Items first;
    reads.items(id, first);
    db.exec("COMMIT");
    if (row.noteClass != kAgentClass) {
        throw Failure("note " + std::to_string(id) + " is not an agent");
    }
    if (itemOf(first, "$AssistInfo") == nullptr) {
        throw Failure("the agent's note has no $AssistInfo item");
    }
    const Items::Item* trigger = itemOf(first, "$AssistTrigger");
    if (trigger == nullptr || first.value(*trigger) != "1") {
        logLine(agent, path, "is not a scheduled agent");
        return;
    }
    const Items::Item* old = itemOf(first, kFlagsItem);
    std::string flags(old != nullptr ? first.value(*old) : std::string_view());
    const bool enabling = flags.find(kEnabled) == std::string::npos;
    if (enabling) {
        flags += kEnabled;
    } else {
        std::erase(flags, kEnabled);
    }
    Items back;
    store(db, reads, id, row, first, flags, back);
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
