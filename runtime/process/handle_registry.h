// What the process has open: databases, notes with their items, agents, run contexts, and the
// version of each note this process first read, which its updates are checked against. Its
// report is the shutdown check's.
#pragma once

#include "storage/db_file.h"
#include "process/pools.h"
#include "storage/schema.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nnotes::detail {

// The item block: a small header; the value block (type word, then data) follows it.
inline constexpr std::uint16_t kValueOffset = 8;

struct NoteItem {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t type = 0;
    std::uint32_t dataLength = 0;
    nnPoolHandle pool = 0;  // the item block at offset 0, the value block at kValueOffset
};

struct OpenNote {
    std::shared_ptr<DbFile> file;
    nnNoteId id = 0;
    std::vector<NoteItem> items;
    std::string signer;  // set by the note sign, stored with the next update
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

class HandleRegistry {
public:
    std::map<nnDbHandle, std::shared_ptr<DbFile>> databases;
    std::map<nnNoteHandle, OpenNote> notes;
    std::map<nnAgentHandle, OpenAgent> agents;
    std::map<nnRunContext, RunContext> contexts;

    std::shared_ptr<DbFile> findDatabase(nnDbHandle db) const;
    // The database a call names; nullptr, with the status that refuses the call in refused,
    // for a bad handle and then for a pointer the call needs that it was not given.
    std::shared_ptr<DbFile> databaseFor(nnDbHandle db, bool pointersGiven, nnStatus& refused) const;
    OpenNote* findNote(nnNoteHandle note);
    OpenAgent* findAgent(nnAgentHandle agent);
    RunContext* findContext(nnRunContext context);

    // Remembers version unless this process already read the note before.
    void noteFirstRead(const DbFile& file, nnNoteId id, const Version& version);
    // The version this process last stored or first read, if it read the note at all.
    std::optional<Version> knownVersion(const DbFile& file, nnNoteId id) const;
    void noteStored(const DbFile& file, nnNoteId id, std::int64_t version);

    // One line per database, note, agent or run context still open and per block of pools
    // still locked, without the "nnotes: " prefix.
    std::vector<std::string> openResources(const Pools& pools) const;

private:
    // (canonical path, note id) -> the version this process last knows it stored or read first.
    std::map<std::pair<std::string, nnNoteId>, Version> knownVersions_;
};

}  // namespace nnotes::detail
