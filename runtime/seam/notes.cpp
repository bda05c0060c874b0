// The seam's notes and items in runtime memory: open, item info, delete and append, sign, and the
// update that writes a note back in one transaction unless another process changed it meanwhile,
// and commits only once the note reads back as it was written.
#include "notes_runtime.h"

#include "process/call.h"
#include "process/config.h"
#include "nnotes/status.h"
#include "process/process_state.h"
#include "storage/schema.h"
#include "process/signer.h"
#include "storage/storage_error.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <unistd.h>

using namespace nnotes;
using namespace nnotes::detail;

namespace {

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

NoteItem loadItem(ProcessState& state, const StoredItem& item, const OpenNote& note) {
    NoteItem loaded;
    loaded.name = item.name;
    loaded.flags = item.flags;
    loaded.type = item.type;
    loaded.dataLength = static_cast<std::uint32_t>(item.data.size());
    loaded.pool = state.pools.create(state.handles, itemPoolBytes(item),
                                     "item " + item.name + " of note " + std::to_string(note.id) +
                                         " of " + note.file->shortName);
    return loaded;
}

StoredItem storedItem(const Pools& pools, const NoteItem& item) {
    StoredItem stored;
    stored.name = item.name;
    stored.flags = item.flags;
    stored.type = item.type;
    if (const auto* bytes = pools.bytes(item.pool)) {
        const auto* data = reinterpret_cast<const char*>(bytes->data()) + kValueOffset + 2;
        stored.data.assign(data, item.dataLength);
    }
    return stored;
}

std::vector<StoredItem> storedItems(const Pools& pools, const OpenNote& note) {
    std::vector<StoredItem> items;
    items.reserve(note.items.size());
    for (const NoteItem& item : note.items) {
        items.push_back(storedItem(pools, item));
    }
    return items;
}

// The note's row as its save stores it. Inside the save's transaction nothing else can move the
// version: what was read, one on. The signature is the one made since the note was opened or
// last saved, and empty when there is none, so that no version carries an older one.
NoteRow savedRow(const NoteRow& stored, const OpenNote& note) {
    NoteRow row = stored;
    row.version = nextVersion(stored);
    row.signer = note.signer;
    row.signedAt = note.signedAt;
    return row;
}

std::vector<NoteItem>::iterator findItem(OpenNote& note, std::string_view name) {
    return std::find_if(note.items.begin(), note.items.end(),
                        [&](const NoteItem& item) { return sameItemName(item.name, name); });
}

// The item a call names in a note, or the status that says why there is none.
struct NamedItem {
    nnStatus status = 0;
    OpenNote* note = nullptr;
    std::vector<NoteItem>::iterator item{};
};

NamedItem namedItem(HandleRegistry& registry, nnNoteHandle note, const char* name,
                    std::uint16_t nameLength) {
    OpenNote* open = registry.findNote(note);
    if (open == nullptr) {
        return {status::badHandle, nullptr, {}};
    }
    if (name == nullptr && nameLength != 0) {
        return {status::badArgument, nullptr, {}};
    }
    const auto item = findItem(*open, {name == nullptr ? "" : name, nameLength});
    if (item == open->items.end()) {
        return {status::itemAbsent, nullptr, {}};
    }
    return {0, open, item};
}

void releaseItems(Pools& pools, OpenNote& note) {
    for (const NoteItem& item : note.items) {
        pools.release(item.pool);
    }
    note.items.clear();
}

// The crash test's hook: NNOTES_CRASH_POINT=N (1..7) kills this process at step N of the update.
void crashAt(int point, int step) {
    if (point == step) {
        kill(getpid(), SIGKILL);
    }
}

nnStatus updateNote(ProcessState& state, OpenNote& note) {
    if (note.file->readOnly) {
        return status::readOnly;
    }
    const int crash = state.settings().crashPoint;
    Connection& conn = *note.file->conn;
    NoteWithItems meant{{}, storedItems(state.pools, note)};
    const std::vector<StoredItem>& items = meant.items;
    // The wait may have been changed since the file was opened.
    conn.setBusyTimeout(state.busyTimeout);
    Transaction tx(conn);
    crashAt(crash, 1);
    const auto stored = readNoteWithItems(conn, note.id);
    if (!stored) {
        return status::noteMissing;
    }
    const auto known = state.registry.knownVersion(*note.file, note.id);
    if (known && *known != stored->note.version) {
        return status::conflict;
    }
    meant.note = savedRow(stored->note, note);
    deleteItems(conn, note.id);
    crashAt(crash, 2);
    const std::size_t half = items.size() / 2;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i == half) {
            crashAt(crash, 3);
        }
        insertItem(conn, note.id, static_cast<std::int64_t>(i), items[i]);
    }
    if (items.empty()) {
        crashAt(crash, 3);
    }
    crashAt(crash, 4);
    const std::int64_t version = *meant.note.version;
    writeVersion(conn, note.id, version, note.signer, note.signedAt);
    crashAt(crash, 5);
    checkStored(conn, meant);
    crashAt(crash, 6);
    tx.commit();
    crashAt(crash, 7);
    state.registry.noteStored(*note.file, note.id, version);
    note.signer.clear();
    note.signedAt.clear();
    return 0;
}

}  // namespace

nnStatus nnNoteOpen(nnDbHandle db, nnNoteId id, std::uint32_t flags, nnNoteHandle* note) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("db", db).number("id", id).number("flags", flags).pointer("note", note);
    return failable<Op::noteOpen>(state.calls(), args, [&]() -> nnStatus {
        nnStatus refused = 0;
        const auto file = state.registry.databaseFor(db, note != nullptr, refused);
        if (file == nullptr) {
            return refused;
        }
        *note = 0;
        const nnStatus result = guarded([&] {
            const auto found = readNoteWithItems(*file->conn, id);
            if (!found) {
                return status::noteMissing;
            }
            OpenNote opened;
            opened.file = file;
            opened.id = id;
            for (const StoredItem& item : found->items) {
                opened.items.push_back(loadItem(state, item, opened));
            }
            state.registry.noteFirstRead(*file, id, found->note.version);
            *note = state.handles.issue(state.registry.notes, std::move(opened));
            return nnStatus{0};
        });
        args.number("*note", *note);
        return result;
    });
}

void nnNoteClose(nnNoteHandle note) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("note", note);
    plain<Op::noteClose>(state.calls(), args);
    if (OpenNote* open = state.registry.findNote(note)) {
        releaseItems(state.pools, *open);
        state.registry.notes.erase(note);
    }
}

nnStatus nnNoteUpdate(nnNoteHandle note, std::uint32_t flags) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("note", note).number("flags", flags);
    return failable<Op::noteUpdate>(state.calls(), args, [&]() -> nnStatus {
        OpenNote* open = state.registry.findNote(note);
        if (open == nullptr) {
            return status::badHandle;
        }
        return guarded([&] { return updateNote(state, *open); });
    });
}

nnStatus nnNoteSign(nnNoteHandle note) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("note", note);
    return failable<Op::noteSign>(state.calls(), args, [&]() -> nnStatus {
        OpenNote* open = state.registry.findNote(note);
        if (open == nullptr) {
            return status::badHandle;
        }
        return guarded([&] {
            Signature signature = signatureNow();
            open->signer = std::move(signature.signer);
            open->signedAt = std::move(signature.signedAt);
            return nnStatus{0};
        });
    });
}

nnStatus nnItemInfo(nnNoteHandle note, const char* name, std::uint16_t nameLength,
                    nnBlockRef* itemBlock, std::uint16_t* dataType, nnBlockRef* valueBlock,
                    std::uint32_t* valueLength) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("note", note).bytes("name", name, nameLength).number("nameLength", nameLength);
    args.pointer("itemBlock", itemBlock).pointer("dataType", dataType);
    args.pointer("valueBlock", valueBlock).pointer("valueLength", valueLength);
    return failable<Op::itemInfo>(state.calls(), args, [&]() -> nnStatus {
        const NamedItem named = namedItem(state.registry, note, name, nameLength);
        if (named.status != 0) {
            return named.status;
        }
        const auto item = named.item;
        if (itemBlock != nullptr) {
            *itemBlock = {item->pool, 0};
            args.number("*itemBlock.pool", itemBlock->pool);
            args.number("*itemBlock.offset", itemBlock->offset);
        }
        if (valueBlock != nullptr) {
            *valueBlock = {item->pool, kValueOffset};
            args.number("*valueBlock.pool", valueBlock->pool);
            args.number("*valueBlock.offset", valueBlock->offset);
        }
        if (dataType != nullptr) {
            *dataType = item->type;
            args.number("*dataType", *dataType);
        }
        if (valueLength != nullptr) {
            *valueLength = item->dataLength + static_cast<std::uint32_t>(sizeof(std::uint16_t));
            args.number("*valueLength", *valueLength);
        }
        return nnStatus{0};
    });
}

nnStatus nnItemDelete(nnNoteHandle note, const char* name, std::uint16_t nameLength) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("note", note).bytes("name", name, nameLength).number("nameLength", nameLength);
    return failable<Op::itemDelete>(state.calls(), args, [&]() -> nnStatus {
        const NamedItem named = namedItem(state.registry, note, name, nameLength);
        if (named.status != 0) {
            return named.status;
        }
        // Another tool may have stored several items of the name: all of them go, so that the
        // first of the name after an append is the appended one.
        const std::string found = named.item->name;
        std::erase_if(named.note->items, [&](const NoteItem& item) {
            const bool same = sameItemName(item.name, found);
            if (same) {
                state.pools.release(item.pool);
            }
            return same;
        });
        return nnStatus{0};
    });
}

nnStatus nnItemAppend(nnNoteHandle note, std::uint16_t itemFlags, const char* name,
                      std::uint16_t nameLength, std::uint16_t dataType, const void* value,
                      std::uint32_t valueLength) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("note", note).number("itemFlags", itemFlags).bytes("name", name, nameLength);
    args.number("nameLength", nameLength).number("dataType", dataType);
    args.bytes("value", value, valueLength).number("valueLength", valueLength);
    return failable<Op::itemAppend>(state.calls(), args, [&]() -> nnStatus {
        OpenNote* open = state.registry.findNote(note);
        if (open == nullptr) {
            return status::badHandle;
        }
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
            open->items.push_back(loadItem(state, item, *open));
            return nnStatus{0};
        });
    });
}
