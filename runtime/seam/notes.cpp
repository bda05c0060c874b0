// The seam's notes: open, close, sign, and the update that writes a note back in one transaction
// unless another process changed it meanwhile, and commits only once the note reads back as it
// was written.
#include "notes_runtime.h"

#include "nnotes/status.h"
#include "process/call.h"
#include "process/crash_hook.h"
#include "process/item_pools.h"
#include "process/signer.h"
#include "seam/note_reads.h"
#include "storage/schema.h"
#include "storage/statuses.h"

using namespace nnotes;
using namespace nnotes::detail;

namespace {

void releaseItems(Pools& pools, OpenNote& note) {
    for (const NoteItem& item : note.items) {
        pools.release(item.pool);
    }
    note.items.clear();
}

// The note's row as its save stores it. Inside the save's transaction nothing else can move the
// version: what was read, one on. The signature is the one made since the note was opened or
// last saved, and empty when there is none, so that no version carries an older one.
NoteRow savedRow(const NoteRow& stored, const OpenNote& note) {
    NoteRow row = stored;
    row.version = nextVersion(stored);
    row.signer = note.signature.signer;
    row.signedAt = note.signature.signedAt;
    return row;
}

nnStatus updateNote(ProcessState& state, OpenNote& note) {
    if (note.file->readOnly) {
        return status::readOnly;
    }
    const int crash = state.settings().crashPoint;
    Connection& conn = *note.file->conn;
    NoteWithItems meant{{}, {}};
    meant.items.reserve(note.items.size());
    for (const NoteItem& item : note.items) {
        meant.items.push_back(storedItem(state.pools, item));
    }
    // The wait may have been changed since the file was opened.
    conn.setBusyTimeout(state.busyTimeout);
    Transaction tx(conn);
    crashAt(crash, SaveStep::begun);
    const auto stored = readNoteWithItems(conn, note.id);
    if (!stored) {
        return status::noteMissing;
    }
    const auto known = state.versions.known(note.file->path, note.id);
    if (known && *known != stored->note.version) {
        return status::conflict;
    }
    meant.note = savedRow(stored->note, note);
    writeNote(conn, meant, [crash](SaveStep step) { crashAt(crash, step); });
    tx.commit();
    crashAt(crash, SaveStep::committed);
    state.versions.stored(note.file->path, note.id, *meant.note.version);
    note.signature = {};
    return 0;
}

}  // namespace

nnStatus nnNoteOpen(nnDbHandle db, nnNoteId id, std::uint32_t flags, nnNoteHandle* note) {
    auto args =
        CallArgs().number("db", db).number("id", id).number("flags", flags).pointer("note", note);
    return onDatabase<Op::noteOpen>(db, note != nullptr, args, [&](const OnDatabase& on) {
        ProcessState& state = on.state;
        *note = 0;
        OpenNote opened{on.file, id, {}, {}};
        const auto load = [&](const NoteWithItems& found) {
            opened.items.reserve(found.items.size());
            for (const Item& item : found.items) {
                opened.items.push_back(loadItem(state.pools, state.handles, item, opened.label()));
            }
            return nnStatus{0};
        };
        const nnStatus result = readNote(state, *on.file, id, load, [&](const NoteWithItems&) {
            *note = state.registry.notes.issue(state.handles, std::move(opened));
            return nnStatus{0};
        });
        // A note that was not opened leaves no pool behind.
        if (result != 0) {
            releaseItems(state.pools, opened);
        }
        on.args.number("*note", *note);
        return result;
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
