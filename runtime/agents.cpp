// Design lookup, agents, their run contexts, and the enabled query read from the file.
#include "notes.h"
#include "pools.h"

namespace nnotes::detail {
namespace {

OpenAgent* findAgent(nnAgentHandle agent) {
    const auto it = registry().agents.find(agent);
    return it == registry().agents.end() ? nullptr : &it->second;
}

nnStatus lookup(const char* label, nnDbHandle db, const char* name, std::uint16_t noteClass,
                nnNoteId* id, bool exact) {
    const auto file = findDatabase(db);
    if (file == nullptr) {
        return traced(label, status::badHandle);
    }
    if (name == nullptr || id == nullptr) {
        return traced(label, status::badArgument);
    }
    return traced(label, guarded([&] {
        const auto found = findDesign(*file->conn, noteClass, name, exact);
        if (!found) {
            return status::designNotFound;
        }
        *id = *found;
        return nnStatus{0};
    }));
}

std::string titleOf(const std::string& name) { return name.substr(0, name.find('|')); }

}  // namespace
}  // namespace nnotes::detail

using namespace nnotes::detail;

nnStatus nnDesignLookupExt(nnDbHandle db, const char* name, std::uint16_t noteClass,
                           int /*reserved1*/, nnNoteId* id, int /*reserved2*/) {
    if (auto fault = injectedFault("designLookupExt")) {
        return traced("designLookupExt", static_cast<nnStatus>(*fault));
    }
    return lookup("designLookupExt", db, name, noteClass, id, true);
}

nnStatus NIFFindDesignNote(nnDbHandle db, const char* name, std::uint16_t noteClass, nnNoteId* id) {
    if (auto fault = injectedFault("designLookup")) {
        return traced("designLookup", static_cast<nnStatus>(*fault));
    }
    return lookup("designLookup", db, name, noteClass, id, false);
}

nnStatus AgentOpen(nnDbHandle db, nnNoteId id, nnAgentHandle* agent) {
    if (auto fault = injectedFault("agentOpen")) {
        return traced("agentOpen", static_cast<nnStatus>(*fault));
    }
    const auto file = findDatabase(db);
    if (file == nullptr) {
        return traced("agentOpen", status::badHandle);
    }
    if (agent == nullptr) {
        return traced("agentOpen", status::badArgument);
    }
    *agent = 0;
    return traced("agentOpen", guarded([&] {
        const auto row = readNote(*file->conn, id);
        if (!row) {
            return status::noteMissing;
        }
        if (row->noteClass != nnClassAgent) {
            return status::notAnAgent;
        }
        noteFirstRead(*file, id, row->version);
        const nnAgentHandle handle = nextHandle();
        registry().agents.emplace(handle, OpenAgent{file, id, titleOf(row->name)});
        *agent = handle;
        return nnStatus{0};
    }));
}

void nnAgentClose(nnAgentHandle agent) {
    tracedCall("agentClose");
    registry().agents.erase(agent);
}

nnStatus AgentCreateRunContext(nnAgentHandle agent, void* /*reserved1*/,
                               std::uint32_t /*reserved2*/, nnRunContext* context) {
    if (auto fault = injectedFault("agentCreateRunContext")) {
        return traced("agentCreateRunContext", static_cast<nnStatus>(*fault));
    }
    const OpenAgent* open = findAgent(agent);
    if (open == nullptr) {
        return traced("agentCreateRunContext", status::badHandle);
    }
    if (context == nullptr) {
        return traced("agentCreateRunContext", status::badArgument);
    }
    const nnRunContext handle = nextHandle();
    registry().contexts.emplace(
        handle, RunContext{agent, "agent '" + open->title + "' of " + open->file->shortName, {}});
    *context = handle;
    return traced("agentCreateRunContext", nnStatus{0});
}

void nnAgentDestroyRunContext(nnRunContext context) {
    tracedCall("agentDestroyRunContext");
    registry().contexts.erase(context);
}

nnStatus AgentRedirectStdout(nnRunContext context, std::uint16_t redirection) {
    if (auto fault = injectedFault("agentRedirectStdout")) {
        return traced("agentRedirectStdout", static_cast<nnStatus>(*fault));
    }
    const auto it = registry().contexts.find(context);
    if (it == registry().contexts.end()) {
        return traced("agentRedirectStdout", status::badHandle);
    }
    it->second.redirection = redirection;
    return traced("agentRedirectStdout", nnStatus{0});
}

std::int32_t nnAgentIsEnabled(nnAgentHandle agent) {
    if (auto fault = injectedFault("agentIsEnabled")) {
        return traced("agentIsEnabled", static_cast<std::int32_t>(*fault));
    }
    const OpenAgent* open = findAgent(agent);
    if (open == nullptr) {
        return traced("agentIsEnabled", std::int32_t{0});
    }
    // Read from the file now: the answer follows what was stored after the agent was opened.
    std::int32_t enabled = 0;
    guarded([&] {
        const auto row = readNote(*open->file->conn, open->id);
        if (row) {
            noteFirstRead(*open->file, open->id, row->version);
            enabled = flagsEnabled(readItem(*open->file->conn, open->id, "$AssistFlags")) ? 1 : 0;
        }
        return nnStatus{0};
    });
    return traced("agentIsEnabled", enabled);
}
