// Notes and items in runtime memory: open, item info, delete and append, sign, and the update
// that writes a note back in one transaction unless another process changed it meanwhile.
#include "notes.h"
#include "pools.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <unistd.h>

namespace nnotes::detail {
namespace {

// Keeps an open note's items in memory pools and writes them to the database only on update.
// Opening builds one pool per item; item info hands out references into the pools, while delete,
// append and sign change just the note in the registry. An update turns the pools back into stored
// items and replaces the note's whole item list in one transaction, after a version check. A pool
// has flags at byte 0, type at 2, value length at 4, then the type word at 8 and the data: 3 data
// bytes give length 5 and 13 bytes in all.
std::string itemPoolBytes(const StoredItem& item) {
    std::string bytes(kValueOffset, '\0');
    const auto valueLength = static_cast<std::uint32_t>(item.data.size() + sizeof(std::uint16_t));
    std::memcpy(bytes.data(), &item.flags, sizeof item.flags);
    std::memcpy(bytes.data() + 2, &item.type, sizeof item.type);
    std::memcpy(bytes.data() + 4, &valueLength, sizeof valueLength);
    bytes.append(reinterpret_cast<const char*>(&item.type), sizeof item.type);
    bytes.append(item.data);
    return bytes;
}

// The value itself goes into the pool alone; dataLength counts it without the type word, so
// storedItem can cut it out again.
NoteItem loadItem(const StoredItem& item, const OpenNote& note) {
    NoteItem loaded;
    loaded.name = item.name;
    loaded.flags = item.flags;
    loaded.type = item.type;
    loaded.dataLength = static_cast<std::uint32_t>(item.data.size());
    loaded.pool = createPool(itemPoolBytes(item), "item " + item.name + " of note " +
                                                      std::to_string(note.id) + " of " +
                                                      note.file->shortName);
    return loaded;
}

// The data is read back from the pool, so bytes a caller changed through a locked block are stored
// too. Type, flags and length come from the NoteItem, and changes to the pool's header or type
// word have no effect here.
StoredItem storedItem(const NoteItem& item) {
    StoredItem stored;
    stored.name = item.name;
    stored.flags = item.flags;
    stored.type = item.type;
    if (const auto* bytes = poolBytes(item.pool)) {
        // Skips the 8 header bytes and the 2-byte type word, so the data starts at byte 10.
        const auto* data = reinterpret_cast<const char*>(bytes->data()) + kValueOffset + 2;
        stored.data.assign(data, item.dataLength);
    }
    return stored;
}

// The pointer stays good while other notes are opened or closed, since map entries do not move; it
// dies when this note is erased.
OpenNote* findNote(nnNoteHandle note) {
    const auto it = registry().notes.find(note);
    return it == registry().notes.end() ? nullptr : &it->second;
}

// Finds the first match in item order. Append allows several items of one name, and the later ones
// are reached only after the earlier are deleted.
std::vector<NoteItem>::iterator findItem(OpenNote& note, std::string_view name) {
    return std::find_if(note.items.begin(), note.items.end(),
                        [&](const NoteItem& item) { return sameItemName(item.name, name); });
}

// Clearing the list afterwards keeps a pool handle from being released twice. A pool that is still
// locked outlives its item.
void releaseItems(OpenNote& note) {
    for (const NoteItem& item : note.items) {
        releasePool(item.pool);
    }
    note.items.clear();
}

// The crash test's hook: NNOTES_CRASH_POINT=N (1..7) kills this process at step N of the update.
int crashPoint() {
    const char* value = std::getenv("NNOTES_CRASH_POINT");
    if (value == nullptr || *value == '\0') {
        return 0;
    }
    // Exactly one digit is accepted: "3" gives 3, while "12" fails on its second character. Unset
    // or empty gave 0 above, which matches no step.
    if (value[1] == '\0' && value[0] >= '1' && value[0] <= '7') {
        return value[0] - '0';
    }
    throw StorageError(status::badArgument, "NNOTES_CRASH_POINT must be 1 to 7");
}

// SIGKILL cannot be caught, so no destructor or rollback in this process runs and the file stays
// as the step left it.
void crashAt(int point, int step) {
    if (point == step) {
        kill(getpid(), SIGKILL);
    }
}

std::string effectiveUser() {
    if (const passwd* user = getpwuid(geteuid())) {
        return user->pw_name;
    }
    // A user id without a passwd entry is given as its decimal number.
    return std::to_string(geteuid());
}

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    // gmtime_r gives UTC, which the Z in the format promises. A four-digit year makes 20
    // characters and the NUL, which fit the buffer.
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Callers run this inside guarded(), which turns a StorageError, such as one for a bad crash
// point, into a status. Each early return after the transaction begins leaves it uncommitted.
nnStatus updateNote(OpenNote& note) {
    if (note.file->readOnly) {
        return status::readOnly;
    }
    const int crash = crashPoint();
    Connection& conn = *note.file->conn;
    // The items are copied out of their pools before the transaction begins, which keeps that work
    // out of it.
    std::vector<StoredItem> items;
    items.reserve(note.items.size());
    for (const NoteItem& item : note.items) {
        items.push_back(storedItem(item));
    }
    Transaction tx(conn);
    crashAt(crash, 1);
    const auto stored = readNote(conn, note.id);
    if (!stored) {
        return status::noteMissing;
    }
    // The version is compared inside the transaction, before the first change. Known versions
    // belong to the path and note id, not to a handle: with 4 known and 5 stored the update is
    // refused, but an update through another handle in this process has already raised the known
    // version and is no conflict.
    const auto known = registry().knownVersions.find({note.file->path, note.id});
    if (known != registry().knownVersions.end() && known->second != stored->version) {
        return status::conflict;
    }
    // Every item is deleted and inserted anew with its index as position, so append and delete
    // need not record what they changed.
    deleteItems(conn, note.id);
    crashAt(crash, 2);
    // Step 3 falls amid the inserts: with 5 items, half is 2 and two are in; with 1 item it comes
    // before the first insert.
    const std::size_t half = items.size() / 2;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i == half) {
            crashAt(crash, 3);
        }
        insertItem(conn, note.id, static_cast<std::int64_t>(i), items[i]);
    }
    // The loop does not run for a note without items, so step 3 has to be reached here.
    if (items.empty()) {
        crashAt(crash, 3);
    }
    crashAt(crash, 4);
    const std::int64_t version = bumpVersion(conn, note.id, note.signer, note.signedAt);
    crashAt(crash, 5);
    crashAt(crash, 6);
    // Steps 1 to 6 come before the commit and step 7 after it, so only step 7 leaves a finished
    // update behind.
    tx.commit();
    crashAt(crash, 7);
    // Memory changes only after the commit. Were the version recorded earlier, a failed commit
    // would make the next try look like a conflict; the signature likewise stays for a retry, and
    // is cleared here so that a later update does not store it again.
    registry().knownVersions[{note.file->path, note.id}] = version;
    note.signer.clear();
    note.signedAt.clear();
    return 0;
}

}  // namespace
}  // namespace nnotes::detail

using namespace nnotes::detail;

nnStatus nnNoteOpen(nnDbHandle db, nnNoteId id, std::uint32_t /*flags*/, nnNoteHandle* note) {
    return failable<nnStatus>("noteOpen", [&]() -> nnStatus {
        const auto file = findDatabase(db);
        if (file == nullptr) {
            return status::badHandle;
        }
        // The handle is set to 0 after these checks, so a failure while reading leaves 0 in it; a
        // bad database handle leaves it untouched.
        if (note == nullptr) {
            return status::badArgument;
        }
        *note = 0;
        return guarded([&] {
            const auto row = readNote(*file->conn, id);
            if (!row) {
                return status::noteMissing;
            }
            OpenNote opened;
            opened.file = file;
            opened.id = id;
            for (const StoredItem& item : readItems(*file->conn, id)) {
                opened.items.push_back(loadItem(item, opened));
            }
            // Records the version that updateNote compares with. The note enters the registry only
            // once all its items are loaded, so no handle names a half-read note.
            noteFirstRead(*file, id, row->version);
            const nnNoteHandle handle = nextHandle();
            registry().notes.emplace(handle, std::move(opened));
            *note = handle;
            return nnStatus{0};
        });
    });
}

// Changes not yet written by an update are dropped. The items go first because erasing the note
// ends the object that open points to.
void nnNoteClose(nnNoteHandle note) {
    tracedCall("noteClose");
    if (OpenNote* open = findNote(note)) {
        releaseItems(*open);
        registry().notes.erase(note);
    }
}

nnStatus nnNoteUpdate(nnNoteHandle note, std::uint32_t /*flags*/) {
    return failable<nnStatus>("noteUpdate", [&]() -> nnStatus {
        OpenNote* open = findNote(note);
        if (open == nullptr) {
            return status::badHandle;
        }
        return guarded([&] { return updateNote(*open); });
    });
}

// User and time are those of this call, not of the update that stores them; signing again replaces
// both.
nnStatus nnNoteSign(nnNoteHandle note) {
    return failable<nnStatus>("noteSign", [&]() -> nnStatus {
        OpenNote* open = findNote(note);
        if (open == nullptr) {
            return status::badHandle;
        }
        open->signer = effectiveUser();
        open->signedAt = utcNow();
        return nnStatus{0};
    });
}

nnStatus nnItemInfo(nnNoteHandle note, const char* name, std::uint16_t nameLength,
                    nnBlockRef* itemBlock, std::uint16_t* dataType, nnBlockRef* valueBlock,
                    std::uint32_t* valueLength) {
    return failable<nnStatus>("itemInfo", [&]() -> nnStatus {
        OpenNote* open = findNote(note);
        if (open == nullptr) {
            return status::badHandle;
        }
        if (name == nullptr && nameLength != 0) {
            return status::badArgument;
        }
        // The length bounds the name, so it needs no terminating NUL; null with length 0 looks for
        // an empty name.
        const auto item = findItem(*open, {name == nullptr ? "" : name, nameLength});
        if (item == open->items.end()) {
            return status::itemAbsent;
        }
        // Both references name the same pool, at offsets 0 and 8. Nothing is locked here: the
        // caller locks the pool and adds the offset. Each output may be null when not wanted.
        if (itemBlock != nullptr) {
            *itemBlock = {item->pool, 0};
        }
        if (valueBlock != nullptr) {
            *valueBlock = {item->pool, kValueOffset};
        }
        if (dataType != nullptr) {
            *dataType = item->type;
        }
        // The length includes the type word, so 3 data bytes are reported as 5, unlike the length
        // that nnItemAppend takes.
        if (valueLength != nullptr) {
            *valueLength = item->dataLength + static_cast<std::uint32_t>(sizeof(std::uint16_t));
        }
        return nnStatus{0};
    });
}

// Removes one item per call; to remove all of a name, repeat until itemAbsent comes back.
nnStatus nnItemDelete(nnNoteHandle note, const char* name, std::uint16_t nameLength) {
    return failable<nnStatus>("itemDelete", [&]() -> nnStatus {
        OpenNote* open = findNote(note);
        if (open == nullptr) {
            return status::badHandle;
        }
        if (name == nullptr && nameLength != 0) {
            return status::badArgument;
        }
        const auto item = findItem(*open, {name == nullptr ? "" : name, nameLength});
        if (item == open->items.end()) {
            return status::itemAbsent;
        }
        // The pool is released first, because erasing the item invalidates the iterator that holds
        // its handle.
        releasePool(item->pool);
        open->items.erase(item);
        return nnStatus{0};
    });
}

nnStatus nnItemAppend(nnNoteHandle note, std::uint16_t itemFlags, const char* name,
                      std::uint16_t nameLength, std::uint16_t dataType, const void* value,
                      std::uint32_t valueLength) {
    return failable<nnStatus>("itemAppend", [&]() -> nnStatus {
        OpenNote* open = findNote(note);
        if (open == nullptr) {
            return status::badHandle;
        }
        // An item needs a name, but its value may be empty: null is accepted with length 0.
        if (name == nullptr || nameLength == 0 || (value == nullptr && valueLength != 0)) {
            return status::badArgument;
        }
        return guarded([&] {
            StoredItem item;
            item.name.assign(name, nameLength);
            item.flags = itemFlags;
            item.type = dataType;
            if (valueLength != 0) {
                item.data.assign(static_cast<const char*>(value), valueLength);
            }
            // The new item goes last, whether or not its name is already there. Value and type
            // word are joined in loadItem, so the caller passes the value without a type word.
            open->items.push_back(loadItem(item, *open));
            return nnStatus{0};
        });
    });
}
