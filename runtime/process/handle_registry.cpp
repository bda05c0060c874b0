// The shutdown check's report of what is still open.
#include "process/handle_registry.h"

namespace nnotes::detail {

std::vector<std::string> HandleRegistry::openResources(const Pools& pools) const {
    std::vector<std::string> lines;
    for (const auto& [handle, file] : databases.all()) {
        lines.push_back("database " + file->shortName + " still open");
    }
    for (const auto& [handle, note] : notes.all()) {
        lines.push_back(note.label() + " still open");
    }
    for (const auto& [handle, agent] : agents.all()) {
        lines.push_back("agent '" + agent.title + "' (note " + std::to_string(agent.id) + ") of " +
                        agent.file->shortName + " still open");
    }
    for (const auto& [handle, owner] : contexts.all()) {
        lines.push_back("run context of " + owner + " still open");
    }
    pools.reportLocked(lines);
    return lines;
}

}  // namespace nnotes::detail
