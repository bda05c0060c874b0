// What the process has open under handles: databases, notes with their items, agents and run
// contexts. Its report is the shutdown check's.
#pragma once

#include "process/handles.h"
#include "process/item_pools.h"
#include "process/note_versions.h"
#include "process/pools.h"
#include "process/signer.h"
#include "storage/db_file.h"

#include <memory>
#include <string>
#include <vector>

namespace nnotes::detail {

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
