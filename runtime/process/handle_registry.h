// What the process has open under handles: databases, notes with their items in runtime memory,
// agents and run contexts. Its report is the shutdown check's.
#pragma once

#include "nnotes/types.h"
#include "process/handles.h"
#include "process/note_versions.h"
#include "process/pools.h"
#include "process/signer.h"
#include "storage/db_file.h"
#include "storage/schema.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nnotes::detail {

// An item's pool holds its item block at offset 0 (flags, type and value length, 16, 16 and 32
// bits) and its value block at valueOffset (the type word, then the data).
inline constexpr std::uint16_t valueOffset = 8;

struct NoteItem {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t type = 0;
    std::uint32_t dataLength = 0;
    nnPoolHandle pool = 0;             // for one read from the file, 0 until it is given out
    const StoredItem* read = nullptr;  // that item as read; null for one appended
};

// The items read, in their order, none in a pool yet.
std::vector<NoteItem> listed(const std::vector<StoredItem>& read);
// item in a pool of its own, named in the shutdown check as an item of owner ("note 5 of a.db").
NoteItem loadItem(Pools& pools, HandleCounter& handles, const Item& item, const std::string& owner);
// The item as its pool holds it now; the pool gone, without its data.
Item storedItem(const Pools& pools, const NoteItem& item);

struct OpenNote {
    std::shared_ptr<DbFile> file;
    nnNoteId id = 0;
    Version version;  // of the items read: a save over any other version is refused
    KeptItems read;   // the items it was opened with, or last saved, as the process keeps them
    std::vector<NoteItem> items;  // those of them its deletes left, in their order, then appended
    Signature signature;          // set by the note sign, stored with the next update

    // "note ID of FILE", for the shutdown check.
    std::string label() const { return "note " + std::to_string(id) + " of " + file->shortName; }
};

struct OpenAgent {
    std::shared_ptr<DbFile> file;
    nnNoteId id = 0;
    std::string title;
};

struct HandleRegistry {
    HandleTable<nnDbHandle, std::shared_ptr<DbFile>> databases;
    HandleTable<nnNoteHandle, OpenNote> notes;
    HandleTable<nnAgentHandle, OpenAgent> agents;
    HandleTable<nnRunContext, std::string> contexts;  // "agent 'TITLE' of FILE"

    // One line per database, note, agent or run context still open and per block of pools
    // still locked, without the "nnotes: " prefix.
    std::vector<std::string> openResources(const Pools& pools) const;
};

}  // namespace nnotes::detail
