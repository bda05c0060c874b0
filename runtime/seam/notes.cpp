// The seam's notes and agents, an agent being a design note: the design lookups; the opens and the
// enabled query, which share one read of the note; the run contexts; the note's sign and update.
#include "notes_runtime.h"

#include "nnotes/status.h"
#include "process/call.h"
#include "process/handle_registry.h"
#include "process/signer.h"
#include "storage/schema.h"
#include "storage/statuses.h"
#include "storage/values.h"

#include <memory>
#include <optional>
#include <vector>

using namespace nnotes;
using namespace nnotes::detail;

namespace {

// Reads the row of note id of file (an agent's only, when agentOnly) and its items unless kept.
// Only a read not refused counts as the process's first read of the note, which its updates are
// checked against; use then takes the row and the items. Answers the refusal or use's status.
template <typename Use>
nnStatus readNote(ProcessState& state, const DbFile& file, nnNoteId id, bool agentOnly, Use&& use) {
    return guarded([&] {
        // The process's first read of the note reads its items too: the row and the items then
        // share one lock, so that they are of one version and cost one lock cycle. Later reads
        // find the items kept, as a rule, and read the row alone.
        std::optional<ReadTransaction> oneLock;
        if (!state.versions.known(file.path, id)) {
            oneLock.emplace(*file.conn);
        }
        const auto row = readNoteRow(*file.conn, id);
        if (!row) {
            return status::noteMissing;
        }
        if (agentOnly && row->noteClass != nnClassAgent) {
            return status::notAnAgent;
        }
        // Read after the row outside its lock, the items may be of a later version than it
        // shows; a save from them is then refused as one over another version, and the next read
        // reads them again.
        KeptItems items = state.versions.items(file.path, id, row->version);
        if (!items) {
            items = std::make_shared<const NoteItems>(readNoteItems(*file.conn, id));
        }
        state.versions.read(file.path, id, row->version, items);
        return use(*row, items);
    });
}

// An open of note id of on's file, as readNote() reads it: what make(row, items) answers enters
// table under a new handle, written to *handle (0 when the read fails) and recorded as out.
template <typename Handle, typename Table, typename Make>
nnStatus openRead(const OnDatabase& on, nnNoteId id, bool agentOnly, const char* out,
                  Handle* handle, Table& table, Make&& make) {
    *handle = 0;
    const nnStatus result =
        readNote(on.state, *on.file, id, agentOnly, [&](const auto& row, const auto& items) {
            *handle = table.issue(on.state.handles, make(row, items));
            return nnStatus{0};
        });
    on.args.number(out, *handle);
    return result;
}

// The extended lookup matches the title exactly; the plain one, title or alias in any case.
template <Op op>
nnStatus lookup(nnDbHandle db, const char* name, std::uint16_t noteClass, nnNoteId* id,
                CallArgs& args) {
    return onDatabase<op>(db, name != nullptr && id != nullptr, args, [&](const OnDatabase& on) {
        return guarded([&] {
            const auto found =
                findDesign(*on.file->conn, noteClass, name, op == Op::designLookupExt);
            if (!found) {
                return status::designNotFound;
            }
            on.args.put("*id", id, *found);
            return nnStatus{0};
        });
    });
}

void releaseItems(Pools& pools, OpenNote& note) {
    for (const NoteItem& item : note.items) {
        if (item.pool != 0) {
            pools.release(item.pool);
        }
    }
    note.items.clear();
}

// What the save writes: the items read that the note's deletes removed, and those it appended,
// after the last of those read.
NoteChange changeOf(const Pools& pools, const OpenNote& note) {
    NoteChange change;
    auto left = note.items.begin();
    for (std::size_t i = 0; i < note.read->size(); ++i) {
        if (left != note.items.end() && !left->appended && left->place == i) {
            ++left;
        } else {
            change.removed.push_back(i);
        }
    }
    std::vector<Item> appended;
    for (; left != note.items.end(); ++left) {
        appended.push_back(storedItem(pools, *left, nameOf(note, *left)));
    }
    change.added = placedAfter(note.read->lastPosition(), appended);
    return change;
}

nnStatus updateNote(ProcessState& state, OpenNote& note) {
    if (note.file->readOnly) {
        return status::readOnly;
    }
    Connection& conn = *note.file->conn;
    const NoteChange change = changeOf(state.pools, note);
    // The wait may have been changed since the file was opened.
    conn.setBusyTimeout(state.busyTimeout);
    Transaction tx(conn);
    const auto stored = readNoteRow(conn, note.id);
    if (!stored) {
        return status::noteMissing;
    }
    // The same version as the note's items: the file holds those items still.
    const auto known = state.versions.known(note.file->path, note.id);
    if ((known && *known != stored->version) || stored->version != note.version) {
        return status::conflict;
    }
    // Inside the transaction nothing else can move the version: what was read, one on. The
    // signature is the one made since the note was opened or last saved, and empty when there is
    // none, so that no version carries an older one.
    NoteRow meant = *stored;
    meant.version = nextVersion(*stored);
    meant.signer = note.signature.signer;
    meant.signedAt = note.signature.signedAt;
    const KeptItems saved =
        std::make_shared<const NoteItems>(writeChange(conn, meant, *note.read, change));
    // What the process keeps of the save is made first: after the commit nothing may run out of
    // memory, or a save that the file holds would be answered as failed.
    NoteVersions::Room kept = state.versions.roomFor(note.file->path, note.id);
    std::vector<NoteItem> items = listed(*saved);
    tx.commit();
    kept.stored(*meant.version, saved);
    releaseItems(state.pools, note);
    note = OpenNote{note.file, note.id, meant.version, saved, std::move(items), {}, {}};
    return 0;
}

}  // namespace

nnStatus nnDesignLookupExt(nnDbHandle db, const char* name, std::uint16_t noteClass, int reserved1,
                           nnNoteId* id, int reserved2) {
    auto args = CallArgs().number("db", db).text("name", name).number("noteClass", noteClass);
    args.number("reserved1", reserved1).pointer("id", id).number("reserved2", reserved2);
    return lookup<Op::designLookupExt>(db, name, noteClass, id, args);
}

nnStatus NIFFindDesignNote(nnDbHandle db, const char* name, std::uint16_t noteClass, nnNoteId* id) {
    auto args = CallArgs().number("db", db).text("name", name).number("noteClass", noteClass);
    args.pointer("id", id);
    return lookup<Op::designLookup>(db, name, noteClass, id, args);
}

nnStatus nnNoteOpen(nnDbHandle db, nnNoteId id, std::uint32_t flags, nnNoteHandle* note) {
    auto args =
        CallArgs().number("db", db).number("id", id).number("flags", flags).pointer("note", note);
    return onDatabase<Op::noteOpen>(db, note != nullptr, args, [&](const OnDatabase& on) {
        const auto make = [&](const NoteRow& found, const KeptItems& items) {
            return OpenNote{on.file, id, found.version, items, listed(*items), {}, {}};
        };
        return openRead(on, id, false, "*note", note, on.state.registry.notes, make);
    });
}

void nnNoteClose(nnNoteHandle note) {
    call<Op::noteClose>(CallArgs().number("note", note), [&](ProcessState& state, CallArgs&) {
        if (OpenNote* open = state.registry.notes.find(note)) {
            releaseItems(state.pools, *open);
            state.registry.notes.close(note);
        }
    });
}

nnStatus nnNoteUpdate(nnNoteHandle note, std::uint32_t flags) {
    auto args = CallArgs().number("note", note).number("flags", flags);
    return onNote<Op::noteUpdate>(note, args, [&](const OnNote& on) {
        return guarded([&] { return updateNote(on.state, on.note); });
    });
}

nnStatus nnNoteSign(nnNoteHandle note) {
    return onNote<Op::noteSign>(note, CallArgs().number("note", note), [&](const OnNote& on) {
        return guarded([&] {
            on.note.signature = signatureNow();
            return nnStatus{0};
        });
    });
}

nnStatus AgentOpen(nnDbHandle db, nnNoteId id, nnAgentHandle* agent) {
    auto args = CallArgs().number("db", db).number("id", id).pointer("agent", agent);
    return onDatabase<Op::agentOpen>(db, agent != nullptr, args, [&](const OnDatabase& on) {
        // The title is the stored name without its aliases.
        const auto make = [&](const NoteRow& found, const KeptItems&) {
            return OpenAgent{on.file, id, found.name.substr(0, found.name.find('|'))};
        };
        return openRead(on, id, true, "*agent", agent, on.state.registry.agents, make);
    });
}

void nnAgentClose(nnAgentHandle agent) {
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
        if (open == nullptr || context == nullptr) {
            return open == nullptr ? status::badHandle : status::badArgument;
        }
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
                readNote(state, *open->file, open->id, false, [&](const auto&, const auto& items) {
                    const auto flags = firstNamed(*items, "$AssistFlags");
                    enabled = flags && flagsEnabled(flags->type, flags->data) ? 1 : 0;
                    return nnStatus{0};
                });
            }
            return enabled;
        });
}
