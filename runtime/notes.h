// What the storage half of the runtime keeps open: databases, notes, agents, run contexts, and
// the version of each note this process first read, which its updates are checked against.
#pragma once

#include "storage.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nnotes::detail {

struct NoteItem {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t type = 0;
    std::uint32_t dataLength = 0;
    nnPoolHandle pool = 0;  // the item block at offset 0, the value block at kValueOffset
};

// The item block: a small header; the value block (type word, then data) follows it.
inline constexpr std::uint16_t kValueOffset = 8;

struct OpenNote {
    std::shared_ptr<DbFile> file;
    nnNoteId id = 0;
    std::vector<NoteItem> items;
    std::string signer;  // set by nnNoteSign, stored with the next update
    std::string signedAt;
};

struct OpenAgent {
    std::shared_ptr<DbFile> file;
    nnNoteId id = 0;
    std::string title;
};

struct RunContext {
    nnAgentHandle agent = 0;
    std::string agentLabel;
    std::optional<std::uint16_t> redirection;
};

struct Registry {
    std::map<nnDbHandle, std::shared_ptr<DbFile>> databases;
    std::map<nnNoteHandle, OpenNote> notes;
    std::map<nnAgentHandle, OpenAgent> agents;
    std::map<nnRunContext, RunContext> contexts;
    // (canonical path, note id) -> the version this process last knows it stored or read first.
    std::map<std::pair<std::string, nnNoteId>, std::int64_t> knownVersions;
};

Registry& registry();

std::shared_ptr<DbFile> findDatabase(nnDbHandle db);
// Remembers version unless this process already read the note before.
void noteFirstRead(const DbFile& file, nnNoteId id, std::int64_t version);

// Runs work and turns its failures into statuses: StorageError's own, noMemory for exhaustion.
template <typename Work>
nnStatus guarded(Work&& work) {
    try {
        return work();
    } catch (const StorageError& error) {
        return error.status();
    } catch (const std::bad_alloc&) {
        return status::noMemory;
    }
}

}  // namespace nnotes::detail
