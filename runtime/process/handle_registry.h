// What the process has open under handles: the one counter that every kind of handle comes from,
// the table of what the handles of one kind name, and the tables of runtime memory blocks,
// databases, notes with their items, agents and run contexts. Its report is the shutdown check's.
#pragma once

#include "nnotes/types.h"
#include "notes_runtime.h"
#include "process/note_versions.h"
#include "process/signer.h"
#include "storage/db_file.h"
#include "storage/schema.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nnotes::detail {

// The last handle given out. Handles are never reused within a process, so a stale or mixed-up
// handle names nothing.
using HandleCounter = std::uint32_t;

template <typename Handle, typename Open>
class HandleTable {
public:
    // Enters opened under a new handle and answers it; opened stays as it was when this throws.
    Handle issue(HandleCounter& counter, Open&& opened) {
        const Handle handle = ++counter;
        open_.emplace(handle, std::move(opened));
        return handle;
    }
    // What handle names, or nullptr.
    Open* find(Handle handle) {
        const auto it = open_.find(handle);
        return it == open_.end() ? nullptr : &it->second;
    }
    // Harmless for a handle that names nothing.
    void close(Handle handle) { open_.erase(handle); }
    const std::map<Handle, Open>& all() const { return open_; }

private:
    std::map<Handle, Open> open_;
};

// Runtime memory blocks: pools locked and unlocked by count. A pool whose owner let go of it
// lives on until its last lock is released, so a reader's address stays good.
class Pools {
public:
    // A new pool holding bytes; description names it in the shutdown check.
    nnPoolHandle create(HandleCounter& handles, std::string_view bytes, std::string description) {
        return pools_.issue(handles, Pool{{bytes.begin(), bytes.end()}, std::move(description)});
    }
    // The bytes of a pool that its owner still holds, for the runtime's own reads.
    const std::vector<unsigned char>& bytes(nnPoolHandle handle) const {
        return pools_.all().at(handle).bytes;
    }
    // The owner is done with the pool: freed now, or at its last unlock.
    void release(nnPoolHandle handle) {
        if (Pool* pool = pools_.find(handle); pool != nullptr && pool->locks > 0) {
            pool->released = true;
        } else {
            pools_.close(handle);
        }
    }

    // nullptr for an unknown handle.
    void* lock(nnPoolHandle handle) {
        Pool* pool = pools_.find(handle);
        if (pool == nullptr) {
            return nullptr;
        }
        ++pool->locks;
        return pool->bytes.data();
    }
    // Harmless for an unknown or unlocked handle.
    void unlock(nnPoolHandle handle) {
        Pool* pool = pools_.find(handle);
        if (pool != nullptr && pool->locks > 0 && --pool->locks == 0 && pool->released) {
            pools_.close(handle);
        }
    }

    // Adds one line per pool still locked.
    void reportLocked(std::vector<std::string>& lines) const {
        for (const auto& [handle, pool] : pools_.all()) {
            if (pool.locks > 0) {
                lines.push_back("block " + std::to_string(handle) + " (" + pool.description +
                                ") still locked");
            }
        }
    }

private:
    struct Pool {
        std::vector<unsigned char> bytes;
        std::string description;
        int locks = 0;
        bool released = false;  // the owner let go; freed at the last unlock
    };

    HandleTable<nnPoolHandle, Pool> pools_;
};

// An item's pool holds its item block at offset 0 (flags, type and value length, 16, 16 and 32
// bits) and its value block at valueOffset (the type word, then the data).
inline constexpr std::uint16_t valueOffset = 8;

// An item of an open note: one read from the file, or one appended since. Its name is kept by the
// note, with the items read or with those appended, so that a note's list of items is copied
// without copying a name.
struct NoteItem {
    std::size_t place = 0;  // among the items read, or among the names appended
    bool appended = false;
    std::uint16_t flags = 0;
    std::uint16_t type = 0;
    std::uint32_t dataLength = 0;
    nnPoolHandle pool = 0;  // for one read from the file, 0 until it is given out
};

// The items read, in their order, none in a pool yet.
std::vector<NoteItem> listed(const NoteItems& read);
// A pool of its own for item, named in the shutdown check as an item of owner ("note 5 of a.db").
nnPoolHandle loadItem(Pools& pools, HandleCounter& handles, const ItemView& item,
                      const std::string& owner);
// The appended item, named name, as its pool holds it now.
Item storedItem(const Pools& pools, const NoteItem& item, std::string_view name);

struct OpenNote;
std::string_view nameOf(const OpenNote& note, const NoteItem& item);

struct OpenNote {
    std::shared_ptr<DbFile> file;
    nnNoteId id = 0;
    Version version;  // of the items read: a save over any other version is refused
    KeptItems read;   // the items it was opened with, or last saved, as the process keeps them
    std::vector<NoteItem> items;  // those of them its deletes left, in their order, then appended
    std::vector<std::string> appendedNames;  // of the items appended, in their order
    Signature signature;                     // set by the note sign, stored with the next update

    // "note ID of FILE", for the shutdown check.
    std::string label() const { return "note " + std::to_string(id) + " of " + file->shortName; }
};

inline std::string_view nameOf(const OpenNote& note, const NoteItem& item) {
    return item.appended ? std::string_view(note.appendedNames[item.place])
                         : note.read->name(item.place);
}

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
