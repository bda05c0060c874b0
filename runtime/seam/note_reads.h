// The one read of a note that opening the note, opening its agent and asking whether the agent is
// enabled share: the note as its file holds it now.
#pragma once

#include "nnotes/status.h"
#include "process/process_state.h"
#include "storage/schema.h"
#include "storage/statuses.h"

namespace nnotes::detail {

// Reads note id of file, items and all, in one lock cycle. accept answers the status that refuses
// what was read, or 0; only a read it accepts counts as this process's first read of the note,
// which the note's updates are checked against, and then use takes it. Answers noteMissing,
// accept's refusal, use's status, or the status of what was raised.
template <typename Accept, typename Use>
nnStatus readNote(ProcessState& state, const DbFile& file, nnNoteId id, Accept&& accept,
                  Use&& use) {
    return guarded([&] {
        const auto found = readNoteWithItems(*file.conn, id);
        if (!found) {
            return status::noteMissing;
        }
        if (const nnStatus refused = accept(*found); refused != 0) {
            return refused;
        }
        state.versions.firstRead(file.path, id, found->note.version);
        return use(*found);
    });
}

}  // namespace nnotes::detail
