// The schema: its tables, its format check, and the queries over notes, items and design names.
#include "storage/schema.h"

#include <algorithm>
#include <limits>

namespace nnotes::detail {
namespace {

constexpr const char* formatMagic = "nnotes stand-in database";
constexpr std::int64_t formatVersion = 1;

NoteRow noteFrom(const Query& row) {
    return {static_cast<nnNoteId>(row.integer(0)),
            static_cast<std::uint16_t>(row.integer(1)),
            row.text(2),
            row.wholeNumber(3),
            row.text(4),
            row.text(5)};
}

// The item's four columns (name, flags, type, value), from `first` on.
Item itemFrom(const Query& row, int first) {
    return {row.text(first), static_cast<std::uint16_t>(row.integer(first + 2)),
            row.text(first + 3), static_cast<std::uint16_t>(row.integer(first + 1))};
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
bool madeOf(const std::vector<StoredItem>& items, const std::vector<StoredItem>& before,
            const NoteChange& change) {
    std::vector<const StoredItem*> meant;
    meant.reserve(before.size() + change.added.size());
    std::size_t removed = 0;
    for (const StoredItem& item : before) {
        if (removed < change.removed.size() && change.removed[removed] == item) {
            ++removed;
        } else {
            meant.push_back(&item);
        }
    }
    for (const StoredItem& item : change.added) {
        meant.push_back(&item);
    }
    std::stable_sort(meant.begin(), meant.end(),
                     [](const auto* a, const auto* b) { return a->position < b->position; });
    return std::equal(items.begin(), items.end(), meant.begin(), meant.end(),
                      [](const StoredItem& stored, const StoredItem* one) {
                          return stored == *one;
                      });
}

std::optional<nnNoteId> firstId(Query& rows) {
    return rows.step() ? std::optional(static_cast<nnNoteId>(rows.integer(0))) : std::nullopt;
}

}  // namespace

void createSchema(Connection& conn) {
    Transaction tx(conn);
    conn.exec("CREATE TABLE meta (magic TEXT NOT NULL, version INTEGER NOT NULL, "
              "mode INTEGER NOT NULL)");
    conn.exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, class INTEGER NOT NULL, "
              "name TEXT NOT NULL, version INTEGER NOT NULL, signer TEXT NOT NULL DEFAULT '', "
              "signed_at TEXT NOT NULL DEFAULT '')");
    conn.exec("CREATE TABLE items (note_id INTEGER NOT NULL, position INTEGER NOT NULL, "
              "name TEXT NOT NULL, flags INTEGER NOT NULL, type INTEGER NOT NULL, "
              "value BLOB NOT NULL, PRIMARY KEY (note_id, position)) WITHOUT ROWID");
    // One row per title and per alias: `name` as stored for the exact lookup, `folded` in
    // lower case for the plain one.
    conn.exec("CREATE TABLE design_names (note_id INTEGER NOT NULL, class INTEGER NOT NULL, "
              "is_title INTEGER NOT NULL, name TEXT NOT NULL, folded TEXT NOT NULL)");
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
    conn.query("UPDATE meta SET mode = ?").bind(1, mode).run();
}

const Item* firstNamed(const std::vector<StoredItem>& items, std::string_view name) {
    const auto it = std::find_if(items.begin(), items.end(), [&](const StoredItem& candidate) {
        return sameItemName(candidate.item.name, name);
    });
    return it == items.end() ? nullptr : &it->item;
}

std::optional<NoteRow> readNoteRow(Connection& conn, nnNoteId id) {
    Query row = conn.query("SELECT id, class, name, version, signer, signed_at FROM notes "
                           "WHERE id = ?");
    row.bind(1, id);
    return row.step() ? std::optional(noteFrom(row)) : std::nullopt;
}

std::vector<StoredItem> readNoteItems(Connection& conn, nnNoteId id) {
    Query rows = conn.query("SELECT position, name, flags, type, value FROM items WHERE "
                            "note_id = ? ORDER BY position");
    rows.bind(1, id);
    std::vector<StoredItem> items;
    while (rows.step()) {
        items.push_back({rows.integer(0), itemFrom(rows, 1)});
    }
    return items;
}

std::vector<StoredItem> placedAfter(const std::vector<StoredItem>& before,
                                    const std::vector<Item>& items) {
    std::int64_t next = before.empty() ? -1 : before.back().position;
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
    insertItems(conn, id, placedAfter({}, items));
    return id;
}

std::int64_t nextVersion(const NoteRow& note) {
    if (!note.version || *note.version == std::numeric_limits<std::int64_t>::max()) {
        throw StorageError(status::damaged,
                           "note " + std::to_string(note.id) + " has a version that cannot grow");
    }
    return *note.version + 1;
}

std::vector<StoredItem> writeChange(Connection& conn, const NoteRow& meant,
                                    const std::vector<StoredItem>& before,
                                    const NoteChange& change) {
    for (const StoredItem& gone : change.removed) {
        Query remove = conn.query("DELETE FROM items WHERE note_id = ? AND position = ?");
        remove.bind(1, meant.id).bind(2, gone.position).run();
    }
    insertItems(conn, meant.id, change.added);
    Query version =
        conn.query("UPDATE notes SET version = ?, signer = ?, signed_at = ? WHERE id = ?");
    version.bind(1, *meant.version).bindText(2, meant.signer).bindText(3, meant.signedAt);
    version.bind(4, meant.id).run();
    std::vector<StoredItem> stored = readNoteItems(conn, meant.id);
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
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

bool sameItemName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && asciiLower(a) == asciiLower(b);
}

}  // namespace nnotes::detail
