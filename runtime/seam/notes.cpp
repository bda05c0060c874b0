// The seam's notes: open, close, sign, and the update that writes what changed of a note in one
// transaction unless another process changed it meanwhile, and commits only once the note reads
// back as it was meant.
#include "notes_runtime.h"

#include "nnotes/status.h"
#include "process/call.h"
#include "process/crash_hook.h"
#include "process/item_pools.h"
#include "process/signer.h"
#include "seam/note_reads.h"
#include "storage/schema.h"
#include "storage/statuses.h"

#include <memory>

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

// What the save writes: the items read that the note's deletes removed, and those it appended,
// after the last of those read.
NoteChange changeOf(const Pools& pools, const OpenNote& note) {
    NoteChange change;
    auto left = note.items.begin();
    for (const StoredItem& read : *note.read) {
        if (left != note.items.end() && left->read == &read) {
            ++left;
        } else {
            change.removed.push_back(read);
        }
    }
    std::vector<Item> appended;
    for (; left != note.items.end(); ++left) {
        appended.push_back(storedItem(pools, *left));
    }
    change.added = placedAfter(*note.read, appended);
    return change;
}

nnStatus updateNote(ProcessState& state, OpenNote& note) {
    if (note.file->readOnly) {
        return status::readOnly;
    }
    const int crash = state.settings().crashPoint;
    Connection& conn = *note.file->conn;
    const NoteChange change = changeOf(state.pools, note);
    // The wait may have been changed since the file was opened.
    conn.setBusyTimeout(state.busyTimeout);
    Transaction tx(conn);
    crashAt(crash, SaveStep::begun);
    const auto stored = readNoteRow(conn, note.id);
    if (!stored) {
        return status::noteMissing;
    }
    // The same version as the note's items: the file holds those items still.
    const auto known = state.versions.known(note.file->path, note.id);
    if ((known && *known != stored->version) || stored->version != note.version) {
        return status::conflict;
    }
    const NoteRow meant = savedRow(*stored, note);
    KeptItems saved = std::make_shared<const std::vector<StoredItem>>(
        writeChange(conn, meant, *note.read, change, [crash](SaveStep s) { crashAt(crash, s); }));
    tx.commit();
    crashAt(crash, SaveStep::committed);
    state.versions.stored(note.file->path, note.id, *meant.version, saved);
    releaseItems(state.pools, note);
    note.version = meant.version;
    note.items = listed(*saved);
    note.read = std::move(saved);
    note.signature = {};
    return 0;
}

}  // namespace

nnStatus nnNoteOpen(nnDbHandle db, nnNoteId id, std::uint32_t flags, nnNoteHandle* note) {
    auto args =
        CallArgs().number("db", db).number("id", id).number("flags", flags).pointer("note", note);
    return onDatabase<Op::noteOpen>(db, note != nullptr, args, [&](const OnDatabase& on) {
        const auto make = [&](const NoteRow& found, const KeptItems& items) {
            return OpenNote{on.file, id, found.version, items, listed(*items), {}};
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
