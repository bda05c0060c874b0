// The seam's design lookups, agents and run contexts, and the enabled query read from the file.
#include "notes_runtime.h"

#include "nnotes/status.h"
#include "process/call.h"
#include "seam/note_reads.h"
#include "storage/schema.h"
#include "storage/statuses.h"
#include "storage/values.h"

using namespace nnotes;
using namespace nnotes::detail;

namespace {

// The extended lookup matches the title exactly; the plain one, title or alias in any case.
template <Op op>
nnStatus lookup(nnDbHandle db, const char* name, std::uint16_t noteClass, nnNoteId* id,
                CallArgs& args) {
    // The pointer test is worked out here and handed to onDatabase. The inner lambda uses name and
    // id with no check of its own, so a new pointer argument has to join this condition.
    return onDatabase<op>(db, name != nullptr && id != nullptr, args, [&](const OnDatabase& on) {
        return guarded([&] {
            // The last argument asks for the exact match. It is fixed by the template argument:
            // true for nnDesignLookupExt, false for NIFFindDesignNote, which otherwise share this
            // whole path.
            const auto found =
                findDesign(*on.file->conn, noteClass, name, op == Op::designLookupExt);
            // A miss returns before the put, so *id keeps whatever the caller had in it. The opens
            // differ: they set their handle to 0 first.
            if (!found) {
                return status::designNotFound;
            }
            on.args.put("*id", id, *found);
            return nnStatus{0};
        });
    });
}

}  // namespace

nnStatus nnDesignLookupExt(nnDbHandle db, const char* name, std::uint16_t noteClass, int reserved1,
                           nnNoteId* id, int reserved2) {
    // The two reserved values go into the call's record only; the lookup never receives them.
    auto args = CallArgs().number("db", db).text("name", name).number("noteClass", noteClass);
    args.number("reserved1", reserved1).pointer("id", id).number("reserved2", reserved2);
    return lookup<Op::designLookupExt>(db, name, noteClass, id, args);
}

nnStatus NIFFindDesignNote(nnDbHandle db, const char* name, std::uint16_t noteClass, nnNoteId* id) {
    auto args = CallArgs().number("db", db).text("name", name).number("noteClass", noteClass);
    args.pointer("id", id);
    return lookup<Op::designLookup>(db, name, noteClass, id, args);
}

nnStatus AgentOpen(nnDbHandle db, nnNoteId id, nnAgentHandle* agent) {
    auto args = CallArgs().number("db", db).number("id", id).pointer("agent", agent);
    return onDatabase<Op::agentOpen>(db, agent != nullptr, args, [&](const OnDatabase& on) {
        // The title is the stored name without its aliases.
        const auto make = [&](const NoteRow& found, const KeptItems&) {
            // A stored name "Daily|dly" gives the title "Daily". Without a '|' find answers npos,
            // and substr then takes the whole name.
            return OpenAgent{on.file, id, found.name.substr(0, found.name.find('|'))};
        };
        // Passing true makes readNote refuse a note whose class is not nnClassAgent, with
        // notAnAgent and *agent left at 0. The items are read and kept even though make ignores
        // them, so a later query on the same version can use them.
        return openRead(on, id, true, "*agent", agent, on.state.registry.agents, make);
    });
}

void nnAgentClose(nnAgentHandle agent) {
    // The function has no result, so a caller is not told whether the handle was an open one.
    call<Op::agentClose>(CallArgs().number("agent", agent), [&](ProcessState& state, CallArgs&) {
        state.registry.agents.close(agent);
    });
}

nnStatus AgentCreateRunContext(nnAgentHandle agent, void* reserved1, std::uint32_t reserved2,
                               nnRunContext* context) {
    auto args = CallArgs().number("agent", agent).pointer("reserved1", reserved1);
    args.number("reserved2", reserved2).pointer("context", context);
    return call<Op::agentCreateRunContext>(args, [&](ProcessState& state, CallArgs& out) {
        const OpenAgent* open = state.registry.agents.find(agent);
        if (open == nullptr) {
            // The handle is judged before the pointer: a call with both a bad agent and a null
            // context gets badHandle, not badArgument.
            return status::badHandle;
        }
        if (context == nullptr) {
            return status::badArgument;
        }
        // The context table is given a text built here, not a pointer to the agent, so closing the
        // agent leaves nothing dangling in it. Title "Daily" in a file with short name "a.db"
        // gives "agent 'Daily' of a.db".
        std::string owner = "agent '" + open->title + "' of " + open->file->shortName;
        out.put("*context", context,
                state.registry.contexts.issue(state.handles, std::move(owner)));
        return nnStatus{0};
    });
}

void nnAgentDestroyRunContext(nnRunContext context) {
    auto args = CallArgs().number("context", context);
    call<Op::agentDestroyRunContext>(args, [&](ProcessState& state, CallArgs&) {
        state.registry.contexts.close(context);
    });
}

// The stand-in's agents print nothing: the redirection has nothing to send anywhere.
nnStatus AgentRedirectStdout(nnRunContext context, std::uint16_t redirection) {
    auto args = CallArgs().number("context", context).number("redirection", redirection);
    return call<Op::agentRedirectStdout>(args, [&](ProcessState& state, CallArgs&) -> nnStatus {
        // Only the context decides the answer; redirection is recorded and otherwise ignored,
        // whatever its value.
        return state.registry.contexts.find(context) != nullptr ? 0 : status::badHandle;
    });
}

std::int32_t nnAgentIsEnabled(nnAgentHandle agent) {
    return call<Op::agentIsEnabled>(
        CallArgs().number("agent", agent), [&](ProcessState& state, CallArgs&) -> std::int32_t {
            const OpenAgent* open = state.registry.agents.find(agent);
            // Read from the file now: the answer follows what was stored after the agent was
            // opened. A note that cannot be read is no enabled agent.
            std::int32_t enabled = 0;
            if (open != nullptr) {
                // The class is not checked again (false), since AgentOpen already refused other
                // notes. The returned status is dropped on purpose: on a refusal the lambda does
                // not run and enabled stays 0, as it does for an unknown handle.
                readNote(state, *open->file, open->id, false, [&](const auto&, const auto& items) {
                    enabled = flagsEnabled(firstNamed(*items, "$AssistFlags")) ? 1 : 0;
                    return nnStatus{0};
                });
            }
            return enabled;
        });
}
