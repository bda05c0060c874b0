// The one read of a note that opening the note, opening its agent and asking whether the agent is
// enabled share: the note as its file holds it now, its items read only when the process keeps
// none of that version; and the two opens made of it.
#pragma once

#include "nnotes/status.h"
#include "process/call.h"
#include "storage/schema.h"
#include "storage/statuses.h"

#include <memory>
#include <vector>

namespace nnotes::detail {

// Reads the row of note id of file, refused unless it is an agent's when agentOnly, and its items
// unless kept. Only a read not refused counts as this process's first read of the note, which the
// note's updates are checked against; use then takes the row and the items. Answers noteMissing,
// notAnAgent, use's status, or the status of what was raised.
template <typename Use>
nnStatus readNote(ProcessState& state, const DbFile& file, nnNoteId id, bool agentOnly, Use&& use) {
    return guarded([&] {
        const auto row = readNoteRow(*file.conn, id);
        if (!row) {
            return status::noteMissing;
        }
        if (agentOnly && row->noteClass != nnClassAgent) {
            return status::notAnAgent;
        }
        // Read after the row, the items may be of a later version than it shows; a save from
        // them is then refused as one over another version, and the next read reads them again.
        KeptItems items = state.versions.items(file.path, id, row->version);
        if (!items) {
            items = std::make_shared<const std::vector<StoredItem>>(readNoteItems(*file.conn, id));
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

}  // namespace nnotes::detail
