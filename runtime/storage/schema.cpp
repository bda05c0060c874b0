// The schema: its tables, its format check, and the queries over notes, items and design names.
#include "storage/schema.h"

#include <algorithm>
#include <limits>

namespace nnotes::detail {
namespace {

// Creates the tables, checks a file's format, and reads and writes notes with their items and
// design names. A save runs in steps: the caller reads the note and its items, placedAfter numbers
// the new items, nextVersion gives the next version, and writeChange applies the difference and
// reads it back to compare. Items carry their stored position throughout, so a change touches the
// rows it names and leaves the others alone. createSchema opens its own transaction; insertNote
// and writeChange do not, so their caller must hold one for a failure to undo the rows already
// written.
constexpr const char* formatMagic = "nnotes stand-in database";
constexpr std::int64_t formatVersion = 1;

// Columns must come in the order that readNoteRow and notesOfClass select. The version may come
// out empty, which nextVersion treats as damage.
NoteRow noteFrom(const Query& row) {
    return {static_cast<nnNoteId>(row.integer(0)),
            static_cast<std::uint16_t>(row.integer(1)),
            row.text(2),
            row.wholeNumber(3),
            row.text(4),
            row.text(5)};
}

void insertItems(Connection& conn, nnNoteId id, const std::vector<StoredItem>& items) {
    for (const StoredItem& stored : items) {
        const Item& item = stored.item;
        Query insert = conn.query("INSERT INTO items (note_id, position, name, flags, type, value) "
                                  "VALUES (?, ?, ?, ?, ?, ?)");
        insert.bind(1, id).bind(2, stored.position).bindText(3, item.name);
        insert.bind(4, item.flags).bind(5, item.type).bindBlob(6, item.data).run();
    }
}

// Whether items are, in the order of their positions, before without those change removed and
// with those it added.
bool madeOf(const NoteItems& items, const NoteItems& before, const NoteChange& change) {
    std::vector<ItemView> meant;
    meant.reserve(before.size() + change.added.size());
    std::size_t removed = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const ItemView item = before[i];
        if (removed < change.removed.size() && change.removed[removed] == i) {
            ++removed;
        } else {
            meant.push_back(item);
        }
    }
    const std::size_t kept = meant.size();
    for (const StoredItem& added : change.added) {
        const Item& item = added.item;
        meant.push_back({added.position, item.name, item.type, item.data, item.flags});
    }
    const auto byPosition = [](const ItemView& a, const ItemView& b) {
        return a.position < b.position;
    };
    std::inplace_merge(meant.begin(), meant.begin() + static_cast<std::ptrdiff_t>(kept),
                       meant.end(), byPosition);
    if (meant.size() != items.size()) {
        return false;
    }
    for (std::size_t i = 0; i < meant.size(); ++i) {
        if (!(items[i] == meant[i])) {
            return false;
        }
    }
    return true;
}

// The note_items function over an item row (position, name, flags, type, value): adds the item
// to the NoteItems it points at.
void addItem(void* items, const Columns& row) {
    static_cast<NoteItems*>(items)->add({row.integer(0), row.bytes(1),
                                         static_cast<std::uint16_t>(row.integer(3)), row.bytes(4),
                                         static_cast<std::uint16_t>(row.integer(2))});
}

std::optional<nnNoteId> firstId(Query& rows) {
    return rows.step() ? std::optional(static_cast<nnNoteId>(rows.integer(0))) : std::nullopt;
}

}  // namespace

void createSchema(Connection& conn) {
    // One transaction covers the whole schema, so a failure partway leaves no half-made set of
    // tables.
    Transaction tx(conn);
    conn.exec("CREATE TABLE meta (magic TEXT NOT NULL, version INTEGER NOT NULL, "
              "mode INTEGER NOT NULL)");
    conn.exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, class INTEGER NOT NULL, "
              "name TEXT NOT NULL, version INTEGER NOT NULL, signer TEXT NOT NULL DEFAULT '', "
              "signed_at TEXT NOT NULL DEFAULT '')");
    // The primary key allows each position once per note, and WITHOUT ROWID keeps a note's items
    // together in that order.
    conn.exec("CREATE TABLE items (note_id INTEGER NOT NULL, position INTEGER NOT NULL, "
              "name TEXT NOT NULL, flags INTEGER NOT NULL, type INTEGER NOT NULL, "
              "value BLOB NOT NULL, PRIMARY KEY (note_id, position)) WITHOUT ROWID");
    // One row per title and per alias: `name` as stored for the exact lookup, `folded` in
    // lower case for the plain one.
    conn.exec("CREATE TABLE design_names (note_id INTEGER NOT NULL, class INTEGER NOT NULL, "
              "is_title INTEGER NOT NULL, name TEXT NOT NULL, folded TEXT NOT NULL)");
    // Both indexes end in note_id, so findDesign can get the lowest id from the index without a
    // sort.
    conn.exec("CREATE INDEX design_by_title ON design_names (class, is_title, name, note_id)");
    conn.exec("CREATE INDEX design_by_folded ON design_names (class, folded, note_id)");
    Query meta = conn.query("INSERT INTO meta (magic, version, mode) VALUES (?, ?, 1)");
    meta.bindText(1, formatMagic).bind(2, formatVersion).run();
    tx.commit();
}

// Reads the meta row with a statement that names every table, so that it compiles only over the
// whole schema; it reads nothing else, so a file that is not ours or whose schema pages are
// damaged is refused before any use, at the same cost whatever the database holds.
std::uint16_t checkFormat(Connection& conn) {
    // The header's schema version takes the shared lock without the schema, so that reading the
    // schema, which the meta statement's compiling does, and reading the row share that one lock.
    const ReadTransaction oneLock(conn);
    conn.exec("PRAGMA schema_version");
    // A table that is not there: a file of someone else's.
    Query meta = conn.query("SELECT magic, version, mode FROM meta WHERE NOT EXISTS "
                            "(SELECT 1 FROM notes, items, design_names WHERE 0)",
                            status::notADatabase);
    if (!meta.step() || meta.text(0) != formatMagic || meta.integer(1) != formatVersion) {
        throw StorageError(status::notADatabase, "not a stand-in database");
    }
    return static_cast<std::uint16_t>(meta.integer(2));
}

void writeMode(Connection& conn, std::uint16_t mode) {
    // No WHERE is needed, as createSchema puts a single row in meta.
    conn.query("UPDATE meta SET mode = ?").bind(1, mode).run();
}

void NoteItems::add(const ItemView& item) {
    inOrder_ = inOrder_ && item.position > lastPosition();
    entries_.push_back(
        {item.position, bytes_.size(), item.name.size(), item.data.size(), item.type, item.flags});
    // The bytes grow to twice what they held, or, for an item larger than that, to a quarter more
    // than it needs: a large value then leaves room for the small items after it, where growing to
    // the exact size would copy it all again, into twice the room, at the next one.
    const std::size_t needed = bytes_.size() + item.name.size() + item.data.size();
    if (needed > bytes_.capacity()) {
        bytes_.reserve(std::max(2 * bytes_.capacity(), needed + needed / 4));
    }
    bytes_.append(item.name).append(item.data);
}

std::optional<std::size_t> firstPlace(const NoteItems& items, std::string_view name) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (sameItemName(items.name(i), name)) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<ItemView> firstNamed(const NoteItems& items, std::string_view name) {
    const auto place = firstPlace(items, name);
    return place ? std::optional(items[*place]) : std::nullopt;
}

std::optional<NoteRow> readNoteRow(Connection& conn, nnNoteId id) {
    Query row = conn.query("SELECT id, class, name, version, signer, signed_at FROM notes "
                           "WHERE id = ?");
    row.bind(1, id);
    return row.step() ? std::optional(noteFrom(row)) : std::nullopt;
}

// All the rows in one step of SQLite, through the note_items function.
NoteItems readNoteItems(Connection& conn, nnNoteId id, std::size_t roomItems,
                        std::size_t roomBytes) {
    conn.defineRowFunction("note_items", 5, addItem);
    NoteItems items;
    items.reserve(roomItems, roomBytes);
    const Connection::RowTarget into(conn, "note_items", &items);
    conn.query("SELECT note_items(position, name, flags, type, value) FROM items WHERE note_id = ?")
        .bind(1, id)
        .run();
    // Out of order, or two at one position: the file's key order is broken (or a position is no
    // integer), and no save can tell which item is which.
    if (!items.inOrder()) {
        throw StorageError(status::damaged, "the items of note " + std::to_string(id) +
                                                " are not in the order of their positions");
    }
    return items;
}

std::vector<StoredItem> placedAfter(std::int64_t last, const std::vector<Item>& items) {
    std::int64_t next = last;
    std::vector<StoredItem> placed;
    placed.reserve(items.size());
    for (const Item& item : items) {
        if (next == std::numeric_limits<std::int64_t>::max()) {
            throw StorageError(status::damaged, "a note's item positions have run out");
        }
        placed.push_back({++next, item});
    }
    return placed;
}

nnNoteId insertNote(Connection& conn, std::uint16_t noteClass, std::string_view name,
                    const std::vector<Item>& items) {
    // The insert is done by the first step, which answers the new id.
    Query note =
        conn.query("INSERT INTO notes (class, name, version) VALUES (?, ?, 1) RETURNING id");
    note.bind(1, noteClass).bindText(2, name).step();
    const auto id = static_cast<nnNoteId>(note.integer(0));
    Query names = conn.query(
        "INSERT INTO design_names (note_id, class, is_title, name, folded) VALUES (?, ?, ?, ?, ?)");
    bool title = true;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t bar = std::min(name.find('|', start), name.size());
        const std::string_view part = name.substr(start, bar - start);
        if (title || !part.empty()) {
            names.bind(1, id).bind(2, noteClass).bind(3, title ? 1 : 0).bindText(4, part);
            names.bindText(5, asciiLower(part)).run();
        }
        title = false;
        start = bar + 1;
    }
    insertItems(conn, id, placedAfter(-1, items));
    return id;
}

// Works out the number without storing it: 4 gives 5. A version that is empty or already the
// largest 64-bit value throws instead of wrapping round.
std::int64_t nextVersion(const NoteRow& note) {
    if (!note.version || *note.version == std::numeric_limits<std::int64_t>::max()) {
        throw StorageError(status::damaged,
                           "note " + std::to_string(note.id) + " has a version that cannot grow");
    }
    return *note.version + 1;
}

NoteItems writeChange(Connection& conn, const NoteRow& meant, const NoteItems& before,
                      const NoteChange& change) {
    for (const std::size_t gone : change.removed) {
        Query remove = conn.query("DELETE FROM items WHERE note_id = ? AND position = ?");
        remove.bind(1, meant.id).bind(2, before[gone].position).run();
    }
    insertItems(conn, meant.id, change.added);
    Query version =
        conn.query("UPDATE notes SET version = ?, signer = ?, signed_at = ? WHERE id = ?");
    version.bind(1, *meant.version).bindText(2, meant.signer).bindText(3, meant.signedAt);
    version.bind(4, meant.id).run();
    // Read back into room for the items meant, which a large value would otherwise be copied
    // into more than once as the bytes grow.
    std::size_t addedBytes = 0;
    for (const StoredItem& added : change.added) {
        addedBytes += added.item.name.size() + added.item.data.size();
    }
    NoteItems stored = readNoteItems(conn, meant.id, before.size() + change.added.size(),
                                     before.byteCount() + addedBytes);
    if (readNoteRow(conn, meant.id) != meant || !madeOf(stored, before, change)) {
        throw StorageError(status::damaged, "note " + std::to_string(meant.id) +
                                                " does not read back as it was written");
    }
    return stored;
}

std::optional<nnNoteId> findDesign(Connection& conn, std::uint16_t noteClass, std::string_view name,
                                   bool exact) {
    Query rows = conn.query(exact ? "SELECT note_id FROM design_names WHERE class = ? AND "
                                    "is_title = 1 AND name = ? ORDER BY note_id LIMIT 1"
                                  : "SELECT note_id FROM design_names WHERE class = ? AND "
                                    "folded = ? ORDER BY note_id LIMIT 1");
    // A named local, so that the view bound on the next line still points at live text when
    // firstId steps the query.
    const std::string folded = exact ? std::string() : asciiLower(name);
    rows.bind(1, noteClass).bindText(2, exact ? name : std::string_view(folded));
    return firstId(rows);
}

std::optional<nnNoteId> findByStoredName(Connection& conn, std::uint16_t noteClass,
                                         std::string_view name) {
    // NOCASE folds ASCII letters only, as the plain lookup does.
    Query rows = conn.query("SELECT id FROM notes WHERE class = ? AND name = ? "
                            "COLLATE NOCASE ORDER BY id LIMIT 1");
    rows.bind(1, noteClass).bindText(2, name);
    // The whole stored name is compared, bars included, so "main|m" finds "Main|M" but "main" does
    // not.
    return firstId(rows);
}

std::vector<NoteRow> notesOfClass(Connection& conn, std::uint16_t noteClass) {
    Query rows = conn.query("SELECT id, class, name, version, signer, signed_at FROM notes "
                            "WHERE class = ? ORDER BY id");
    rows.bind(1, noteClass);
    std::vector<NoteRow> notes;
    while (rows.step()) {
        notes.push_back(noteFrom(rows));
    }
    return notes;
}

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    // Bytes outside A to Z pass through unchanged, so UTF-8 text stays intact and the length
    // remains the same, which sameItemName uses for its quick size test.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

bool sameItemName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && asciiLower(a) == asciiLower(b);
}

}  // namespace nnotes::detail
