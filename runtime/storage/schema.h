// The stand-in's schema and every query over it that the runtime and the admin API share. Only
// prepared statements with bound parameters reach SQLite; no outside text is spliced in.
#pragma once

#include "nnotes/types.h"
#include "storage/sqlite.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nnotes::detail {

// A note's version as stored: nullopt when the row holds something other than an integer, which
// no save of ours writes.
using Version = std::optional<std::int64_t>;

struct NoteRow {
    nnNoteId id = 0;
    std::uint16_t noteClass = 0;
    std::string name;
    Version version = 0;
    std::string signer;
    std::string signedAt;

    bool operator==(const NoteRow&) const = default;
};

// An item with its place in the note: items are kept in the order of their positions, which need
// not follow on from each other.
struct StoredItem {
    std::int64_t position = 0;
    Item item;

    bool operator==(const StoredItem&) const = default;
};

// The first of items of that name (ASCII case ignored), or nullptr.
const Item* firstNamed(const std::vector<StoredItem>& items, std::string_view name);

// What a save changes of a note's items: the stored ones it removes, in their order, and those it
// puts in.
struct NoteChange {
    std::vector<StoredItem> removed;
    std::vector<StoredItem> added;
};

// Creates the schema in an empty file.
void createSchema(Connection& conn);
// The database's mode, once its meta row shows it is a stand-in database of this format and
// every table compiles; throws StorageError otherwise. Touches the schema alone, so it costs the
// same whatever the database holds.
std::uint16_t checkFormat(Connection& conn);
void writeMode(Connection& conn, std::uint16_t mode);

// The note's own row, and all its items: the two reads that the runtime makes of a note.
std::optional<NoteRow> readNoteRow(Connection& conn, nnNoteId id);
std::vector<StoredItem> readNoteItems(Connection& conn, nnNoteId id);  // in their order
// items placed after the last of before, in their order; throws StorageError (damaged) when the
// positions run out, which only a file written by other hands can make happen.
std::vector<StoredItem> placedAfter(const std::vector<StoredItem>& before,
                                    const std::vector<Item>& items);
// Inserts a note of these items, with its name rows for the design lookups; version 1.
nnNoteId insertNote(Connection& conn, std::uint16_t noteClass, std::string_view name,
                    const std::vector<Item>& items);
// The version a save of the note stores; throws StorageError (damaged) when the stored one is
// no integer or cannot grow.
std::int64_t nextVersion(const NoteRow& note);
// Writes change and the note's row meant (its version and its signature, empty for a save that
// was not signed) inside the caller's transaction, over before, the note's items as the file holds
// them. Then reads the note back and throws StorageError
// (damaged) unless its row is meant and its items are before without those removed and with those
// added, in the order of their positions: SQLite writes through some damage without noticing it,
// losing or changing any item on a page it writes, and such a save must not pass for stored.
// Answers the items read back.
std::vector<StoredItem> writeChange(Connection& conn, const NoteRow& meant,
                                    const std::vector<StoredItem>& before,
                                    const NoteChange& change);

// Lowest note id of class whose title equals name exactly, or (plain) whose title or an alias
// equals it ignoring ASCII case.
std::optional<nnNoteId> findDesign(Connection& conn, std::uint16_t noteClass, std::string_view name,
                                   bool exact);
// Lowest note id of class whose whole stored name ("Title|alias") equals name ignoring ASCII case.
std::optional<nnNoteId> findByStoredName(Connection& conn, std::uint16_t noteClass,
                                         std::string_view name);
// The rows of every note of the class, by id.
std::vector<NoteRow> notesOfClass(Connection& conn, std::uint16_t noteClass);

// Names compare as the schema's NOCASE does: ASCII letters folded, every other byte as it is.
bool sameItemName(std::string_view a, std::string_view b);
std::string asciiLower(std::string_view text);

}  // namespace nnotes::detail
