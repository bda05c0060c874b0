// The seam's design lookups, agents and run contexts, and the enabled query read from the file.
#include "notes_runtime.h"

#include "process/call.h"
#include "nnotes/status.h"
#include "process/process_state.h"
#include "storage/schema.h"
#include "storage/storage_error.h"
#include "storage/values.h"

using namespace nnotes;
using namespace nnotes::detail;

namespace {

nnStatus lookup(ProcessState& state, CallArgs& args, nnDbHandle db, const char* name,
                std::uint16_t noteClass, nnNoteId* id, bool exact) {
    nnStatus refused = 0;
    const auto file = state.registry.databaseFor(db, name != nullptr && id != nullptr, refused);
    if (file == nullptr) {
        return refused;
    }
    return guarded([&] {
        const auto found = findDesign(*file->conn, noteClass, name, exact);
        if (!found) {
            return status::designNotFound;
        }
        *id = *found;
        args.number("*id", *id);
        return nnStatus{0};
    });
}

std::string titleOf(const std::string& name) {
    return name.substr(0, name.find('|'));
}

}  // namespace

nnStatus nnDesignLookupExt(nnDbHandle db, const char* name, std::uint16_t noteClass, int reserved1,
                           nnNoteId* id, int reserved2) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("db", db).text("name", name).number("noteClass", noteClass);
    args.number("reserved1", reserved1).pointer("id", id).number("reserved2", reserved2);
    return failable<Op::designLookupExt>(state.calls(), args, [&] {
        return lookup(state, args, db, name, noteClass, id, true);
    });
}

nnStatus NIFFindDesignNote(nnDbHandle db, const char* name, std::uint16_t noteClass, nnNoteId* id) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("db", db).text("name", name).number("noteClass", noteClass).pointer("id", id);
    return failable<Op::designLookup>(state.calls(), args, [&] {
        return lookup(state, args, db, name, noteClass, id, false);
    });
}

nnStatus AgentOpen(nnDbHandle db, nnNoteId id, nnAgentHandle* agent) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("db", db).number("id", id).pointer("agent", agent);
    return failable<Op::agentOpen>(state.calls(), args, [&]() -> nnStatus {
        nnStatus refused = 0;
        const auto file = state.registry.databaseFor(db, agent != nullptr, refused);
        if (file == nullptr) {
            return refused;
        }
        *agent = 0;
        const nnStatus result = guarded([&] {
            const auto found = readNoteWithItems(*file->conn, id);
            if (!found) {
                return status::noteMissing;
            }
            const NoteRow& row = found->note;
            if (row.noteClass != nnClassAgent) {
                return status::notAnAgent;
            }
            state.registry.noteFirstRead(*file, id, row.version);
            *agent =
                state.handles.issue(state.registry.agents, OpenAgent{file, id, titleOf(row.name)});
            return nnStatus{0};
        });
        args.number("*agent", *agent);
        return result;
    });
}

void nnAgentClose(nnAgentHandle agent) {
    ProcessState& state = processState();
    dropHandle<Op::agentClose>(state.calls(), "agent", agent, state.registry.agents);
}

nnStatus AgentCreateRunContext(nnAgentHandle agent, void* reserved1, std::uint32_t reserved2,
                               nnRunContext* context) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("agent", agent).pointer("reserved1", reserved1).number("reserved2", reserved2);
    args.pointer("context", context);
    return failable<Op::agentCreateRunContext>(state.calls(), args, [&]() -> nnStatus {
        const OpenAgent* open = state.registry.findAgent(agent);
        if (open == nullptr) {
            return status::badHandle;
        }
        if (context == nullptr) {
            return status::badArgument;
        }
        const std::string owner = "agent '" + open->title + "' of " + open->file->shortName;
        *context = state.handles.issue(state.registry.contexts, RunContext{agent, owner, {}});
        args.number("*context", *context);
        return nnStatus{0};
    });
}

void nnAgentDestroyRunContext(nnRunContext context) {
    ProcessState& state = processState();
    dropHandle<Op::agentDestroyRunContext>(state.calls(), "context", context,
                                           state.registry.contexts);
}

nnStatus AgentRedirectStdout(nnRunContext context, std::uint16_t redirection) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("context", context).number("redirection", redirection);
    return failable<Op::agentRedirectStdout>(state.calls(), args, [&]() -> nnStatus {
        RunContext* open = state.registry.findContext(context);
        if (open == nullptr) {
            return status::badHandle;
        }
        open->redirection = redirection;
        return nnStatus{0};
    });
}

std::int32_t nnAgentIsEnabled(nnAgentHandle agent) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("agent", agent);
    return failable<Op::agentIsEnabled>(state.calls(), args, [&]() -> std::int32_t {
        const OpenAgent* open = state.registry.findAgent(agent);
        if (open == nullptr) {
            return std::int32_t{0};
        }
        // Read from the file now: the answer follows what was stored after the agent was opened.
        std::int32_t enabled = 0;
        guarded([&] {
            const auto found = readNoteWithItems(*open->file->conn, open->id);
            if (found) {
                state.registry.noteFirstRead(*open->file, open->id, found->note.version);
                enabled = flagsEnabled(found->item("$AssistFlags")) ? 1 : 0;
            }
            return nnStatus{0};
        });
        return enabled;
    });
}
