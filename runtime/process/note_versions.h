// The notes this process has read: the version each one's updates are checked against, and the
// items it last read or saved of each, kept while the file holds that version.
#pragma once

#include "storage/schema.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nnotes::detail {

// A note's items as this process last read or saved them, shared by the open notes that hold them.
using KeptItems = std::shared_ptr<const NoteItems>;

// A note is known here from this process's first read of it (by any operation), and moves on with
// each of its own saves; an update that finds another version stored refuses to overwrite it.
// Every save moves a note's version on, so the items kept for a version are the file's as long as
// the note's row shows that version.
class NoteVersions {
public:
    // The version this process last stored or first read, if it read the note at all.
    std::optional<Version> known(const std::string& path, nnNoteId id) const {
        const auto it = known_.find({path, id});
        return it == known_.end() ? std::nullopt : std::optional<Version>(it->second.version);
    }
    // The items kept for the note at version, or null. path: the canonical one.
    KeptItems items(const std::string& path, nnNoteId id, const Version& version) const {
        const auto it = known_.find({path, id});
        const bool kept = it != known_.end() && it->second.itemsVersion == version;
        return kept ? it->second.items : nullptr;
    }
    // A read of the note at version, which found items: the first read, unless the process read
    // the note before.
    void read(const std::string& path, nnNoteId id, const Version& version, KeptItems items) {
        Note& note = known_.try_emplace({path, id}, Note{version, version, nullptr}).first->second;
        note.itemsVersion = version;
        note.items = std::move(items);
    }

private:
    struct Note {
        Version version;
        Version itemsVersion;
        KeptItems items;
    };

public:
    // Where a save of the note is kept, made before the save commits: keeping it then allocates
    // nothing, so that a save the file holds is never answered as one that ran out of memory.
    class Room {
    public:
        explicit Room(Note& note) : note_(&note) {}
        void stored(std::int64_t version, KeptItems items) noexcept {
            *note_ = Note{version, version, std::move(items)};
        }

    private:
        Note* note_;
    };
    Room roomFor(const std::string& path, nnNoteId id) {
        return Room(known_.try_emplace({path, id}).first->second);
    }

private:
    std::map<std::pair<std::string, nnNoteId>, Note> known_;
};

}  // namespace nnotes::detail
