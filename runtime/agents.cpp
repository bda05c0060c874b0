// Design lookup, agents, their run contexts, and the enabled query read from the file.
#include "notes.h"
#include "pools.h"

namespace nnotes::detail {
namespace {

// Serves the agent calls from one registry that maps handles to open agents and to run contexts. A
// caller turns a name into a note id with a lookup, opens that note to get an agent handle, and
// uses the handle to create a run context or to ask whether the agent is enabled. Redirection then
// works on the context's own handle. An unknown handle ends a call early, and results are written
// through the caller's pointers only after the checks pass.
OpenAgent* findAgent(nnAgentHandle agent) {
    const auto it = registry().agents.find(agent);
    return it == registry().agents.end() ? nullptr : &it->second;
}

// A bad database handle is reported before a null argument. *id is written only on a match, so
// after a miss the caller still holds its earlier value.
nnStatus lookup(nnDbHandle db, const char* name, std::uint16_t noteClass, nnNoteId* id,
                bool exact) {
    const auto file = findDatabase(db);
    if (file == nullptr) {
        return status::badHandle;
    }
    if (name == nullptr || id == nullptr) {
        return status::badArgument;
    }
    return guarded([&] {
        const auto found = findDesign(*file->conn, noteClass, name, exact);
        if (!found) {
            return status::designNotFound;
        }
        *id = *found;
        return nnStatus{0};
    });
}

// Cuts at the first '|': "Nightly|nt" gives "Nightly". Without a '|', find returns npos and substr
// keeps the whole name.
std::string titleOf(const std::string& name) { return name.substr(0, name.find('|')); }

}  // namespace
}  // namespace nnotes::detail

using namespace nnotes::detail;

nnStatus nnDesignLookupExt(nnDbHandle db, const char* name, std::uint16_t noteClass,
                           int /*reserved1*/, nnNoteId* id, int /*reserved2*/) {
    return failable<nnStatus>("designLookupExt",
                              [&] { return lookup(db, name, noteClass, id, true); });
}

nnStatus NIFFindDesignNote(nnDbHandle db, const char* name, std::uint16_t noteClass, nnNoteId* id) {
    // Differs from the extended lookup only in its trace label and in passing exact as false.
    return failable<nnStatus>("designLookup",
                              [&] { return lookup(db, name, noteClass, id, false); });
}

nnStatus AgentOpen(nnDbHandle db, nnNoteId id, nnAgentHandle* agent) {
    return failable<nnStatus>("agentOpen", [&]() -> nnStatus {
        const auto file = findDatabase(db);
        if (file == nullptr) {
            return status::badHandle;
        }
        // This test must come before the output is zeroed. From then on, a failed open leaves the
        // caller with 0, which names no agent.
        if (agent == nullptr) {
            return status::badArgument;
        }
        *agent = 0;
        return guarded([&] {
            const auto row = readNote(*file->conn, id);
            if (!row) {
                return status::noteMissing;
            }
            if (row->noteClass != nnClassAgent) {
                return status::notAnAgent;
            }
            noteFirstRead(*file, id, row->version);
            const nnAgentHandle handle = nextHandle();
            // The title is taken at open time, so a later rename of the note does not reach the
            // owner text of contexts made from this handle.
            registry().agents.emplace(handle, OpenAgent{file, id, titleOf(row->name)});
            *agent = handle;
            return nnStatus{0};
        });
    });
}

void nnAgentClose(nnAgentHandle agent) {
    tracedCall("agentClose");
    // Erasing an unknown handle, 0 included, changes nothing. Contexts made from the agent stay
    // registered until they are destroyed themselves.
    registry().agents.erase(agent);
}

nnStatus AgentCreateRunContext(nnAgentHandle agent, void* /*reserved1*/,
                               std::uint32_t /*reserved2*/, nnRunContext* context) {
    return failable<nnStatus>("agentCreateRunContext", [&]() -> nnStatus {
        const OpenAgent* open = findAgent(agent);
        if (open == nullptr) {
            return status::badHandle;
        }
        if (context == nullptr) {
            return status::badArgument;
        }
        const nnRunContext handle = nextHandle();
        // Title "Nightly" in a file with short name "jobs.nsf" gives "agent 'Nightly' of
        // jobs.nsf".
        const std::string owner = "agent '" + open->title + "' of " + open->file->shortName;
        registry().contexts.emplace(handle, RunContext{agent, owner, {}});
        *context = handle;
        return nnStatus{0};
    });
}

void nnAgentDestroyRunContext(nnRunContext context) {
    tracedCall("agentDestroyRunContext");
    registry().contexts.erase(context);
}

nnStatus AgentRedirectStdout(nnRunContext context, std::uint16_t redirection) {
    return failable<nnStatus>("agentRedirectStdout", [&]() -> nnStatus {
        const auto it = registry().contexts.find(context);
        if (it == registry().contexts.end()) {
            return status::badHandle;
        }
        // Only records the value; a later call on the same context replaces it.
        it->second.redirection = redirection;
        return nnStatus{0};
    });
}

std::int32_t nnAgentIsEnabled(nnAgentHandle agent) {
    return failable<std::int32_t>("agentIsEnabled", [&]() -> std::int32_t {
        const OpenAgent* open = findAgent(agent);
        if (open == nullptr) {
            // An unknown handle answers 0, which the caller cannot tell from a disabled agent.
            return std::int32_t{0};
        }
        // Read from the file now: the answer follows what was stored after the agent was opened.
        std::int32_t enabled = 0;
        // The status of guarded is dropped because this call returns no status. A missing note or
        // a failed read leaves enabled at 0.
        guarded([&] {
            const auto row = readNote(*open->file->conn, open->id);
            if (row) {
                noteFirstRead(*open->file, open->id, row->version);
                const auto flags = readItem(*open->file->conn, open->id, "$AssistFlags");
                enabled = flagsEnabled(flags) ? 1 : 0;
            }
            return nnStatus{0};
        });
        return enabled;
    });
}
