// The versions of the notes this process has read, which its updates are checked against.
#pragma once

#include "storage/schema.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace nnotes::detail {

// A note is known here from this process's first read of it (by any operation), and moves on with
// each of its own saves; an update that finds another version stored refuses to overwrite it.
class NoteVersions {
public:
    // Remembers version unless this process read the note before. path: the canonical one.
    void firstRead(const std::string& path, nnNoteId id, const Version& version) {
        known_.try_emplace({path, id}, version);
    }
    // The version this process last stored or first read, if it read the note at all.
    std::optional<Version> known(const std::string& path, nnNoteId id) const {
        const auto it = known_.find({path, id});
        return it == known_.end() ? std::nullopt : std::optional<Version>(it->second);
    }
    void stored(const std::string& path, nnNoteId id, std::int64_t version) {
        known_[{path, id}] = version;
    }

private:
    std::map<std::pair<std::string, nnNoteId>, Version> known_;
};

}  // namespace nnotes::detail
