// Finding what a handle names, the versions a process has seen, and the shutdown report.
#include "process/handle_registry.h"

#include "nnotes/status.h"

namespace nnotes::detail {
namespace {

template <typename Map>
auto* findIn(Map& map, typename Map::key_type handle) {
    const auto it = map.find(handle);
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

std::shared_ptr<DbFile> HandleRegistry::findDatabase(nnDbHandle db) const {
    const auto it = databases.find(db);
    return it == databases.end() ? nullptr : it->second;
}

std::shared_ptr<DbFile> HandleRegistry::databaseFor(nnDbHandle db, bool pointersGiven,
                                                    nnStatus& refused) const {
    auto file = findDatabase(db);
    refused = file == nullptr ? status::badHandle : !pointersGiven ? status::badArgument : 0;
    return refused == 0 ? file : nullptr;
}

OpenNote* HandleRegistry::findNote(nnNoteHandle note) {
    return findIn(notes, note);
}

OpenAgent* HandleRegistry::findAgent(nnAgentHandle agent) {
    return findIn(agents, agent);
}

RunContext* HandleRegistry::findContext(nnRunContext context) {
    return findIn(contexts, context);
}

void HandleRegistry::noteFirstRead(const DbFile& file, nnNoteId id, const Version& version) {
    knownVersions_.try_emplace({file.path, id}, version);
}

std::optional<Version> HandleRegistry::knownVersion(const DbFile& file, nnNoteId id) const {
    const auto it = knownVersions_.find({file.path, id});
    if (it == knownVersions_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void HandleRegistry::noteStored(const DbFile& file, nnNoteId id, std::int64_t version) {
    knownVersions_[{file.path, id}] = version;
}

std::vector<std::string> HandleRegistry::openResources(const Pools& pools) const {
    std::vector<std::string> lines;
    for (const auto& [handle, file] : databases) {
        lines.push_back("database " + file->shortName + " still open");
    }
    for (const auto& [handle, note] : notes) {
        lines.push_back("note " + std::to_string(note.id) + " of " + note.file->shortName +
                        " still open");
    }
    for (const auto& [handle, agent] : agents) {
        lines.push_back("agent '" + agent.title + "' (note " + std::to_string(agent.id) + ") of " +
                        agent.file->shortName + " still open");
    }
    for (const auto& [handle, context] : contexts) {
        lines.push_back("run context of " + context.agentLabel + " still open");
    }
    for (auto& line : pools.lockedReport()) {
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace nnotes::detail
