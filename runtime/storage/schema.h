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

// An item of a note as NoteItems keeps it: its name and value seen where they are kept.
struct ItemView {
    std::int64_t position = 0;
    std::string_view name;
    std::uint16_t type = nnTypeText;
    std::string_view data;
    std::uint16_t flags = 0;

    Item item() const { return {std::string(name), type, std::string(data), flags}; }
    bool operator==(const ItemView&) const = default;
};

// A note's items as read from its file, in the order of their positions, with their names and
// values in one block of bytes: reading a note allocates as the block grows, not once an item.
class NoteItems {
public:
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    ItemView operator[](std::size_t i) const {
        const Entry& e = entries_[i];
        const std::string_view bytes(bytes_);
        return {e.position, bytes.substr(e.name, e.nameSize), e.type,
                bytes.substr(e.name + e.nameSize, e.dataSize), e.flags};
    }
    std::string_view name(std::size_t i) const {
        return std::string_view(bytes_).substr(entries_[i].name, entries_[i].nameSize);
    }
    std::uint16_t flags(std::size_t i) const { return entries_[i].flags; }
    std::uint16_t type(std::size_t i) const { return entries_[i].type; }
    std::size_t dataSize(std::size_t i) const { return entries_[i].dataSize; }
    // The last position, or -1 for a note without items.
    std::int64_t lastPosition() const { return empty() ? -1 : entries_.back().position; }
    // The bytes of all the names and values.
    std::size_t byteCount() const { return bytes_.size(); }
    // Room for items holding bytes bytes of names and values in all, so that adding them
    // allocates nothing more.
    void reserve(std::size_t items, std::size_t bytes) {
        entries_.reserve(items);
        bytes_.reserve(bytes);
    }
    // Adds an item read after the others.
    void add(const ItemView& item);
    // Whether every item came after the one before in the order of their positions, as a note's
    // items read from a sound file do: the position is half the key they are stored by.
    bool inOrder() const { return inOrder_; }

private:
    struct Entry {
        std::int64_t position;
        std::size_t name;  // where the name starts in bytes_; the value follows it
        std::size_t nameSize;
        std::size_t dataSize;
        std::uint16_t type;
        std::uint16_t flags;
    };
    std::vector<Entry> entries_;
    std::string bytes_;
    bool inOrder_ = true;
};

// The place of the first of items of that name (ASCII case ignored), or nullopt; and that item.
std::optional<std::size_t> firstPlace(const NoteItems& items, std::string_view name);
std::optional<ItemView> firstNamed(const NoteItems& items, std::string_view name);

// What a save changes of a note's items: the places of the stored ones it removes among the items
// it is made over, in their order (by place, not by position, which a damaged file may hold
// twice), and those it puts in, in the order of their positions.
struct NoteChange {
    std::vector<std::size_t> removed;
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
// room: what the items are expected to need (see NoteItems::reserve), when it is known.
NoteItems readNoteItems(Connection& conn, nnNoteId id, std::size_t roomItems = 0,
                        std::size_t roomBytes = 0);
// items placed after the position last, in their order; throws StorageError (damaged) when the
// positions run out, which only a file written by other hands can make happen.
std::vector<StoredItem> placedAfter(std::int64_t last, const std::vector<Item>& items);
// Inserts a note of these items, with its name rows for the design lookups; version 1.
nnNoteId insertNote(Connection& conn, std::uint16_t noteClass, std::string_view name,
                    const std::vector<Item>& items);
// The version a save of the note stores; throws StorageError (damaged) when the stored one is
// no integer or cannot grow.
std::int64_t nextVersion(const NoteRow& note);
// Writes change and the note's row meant (its version and its signature, empty for a save that
// was not signed) inside the caller's transaction, over before, the note's items as the file holds
// them. Then reads the note back and throws StorageError (damaged) unless its row is meant and its
// items are before without those removed and with those added, in the order of their positions:
// SQLite writes through some damage without noticing it, losing or changing any item on a page it
// writes, and such a save must not pass for stored. Answers the items read back.
NoteItems writeChange(Connection& conn, const NoteRow& meant, const NoteItems& before,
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
