// The seam's items of an open note: their info, and the delete and the append that change the note
// in runtime memory until its update.
#include "notes_runtime.h"

#include "nnotes/status.h"
#include "process/call.h"
#include "process/handle_registry.h"
#include "storage/schema.h"
#include "storage/statuses.h"

#include <algorithm>

using namespace nnotes;
using namespace nnotes::detail;

namespace {

// The first item of the note that the call names, or the status that refuses the call. An item
// read from the file gets its pool when it is first given out.
nnStatus findItem(const OnNote& on, const char* name, std::uint16_t nameLength, NoteItem*& item) {
    if (name == nullptr && nameLength != 0) {
        return status::badArgument;
    }
    const std::string_view wanted(name == nullptr ? "" : name, nameLength);
    std::vector<NoteItem>& items = on.note.items;
    const auto it = std::find_if(items.begin(), items.end(), [&](const NoteItem& each) {
        return sameItemName(each.name, wanted);
    });
    item = it == items.end() ? nullptr : &*it;
    if (item != nullptr && item->pool == 0) {
        item->pool =
            loadItem(on.state.pools, on.state.handles, item->read->item, on.note.label()).pool;
    }
    return item == nullptr ? status::itemAbsent : nnStatus{0};
}

}  // namespace

nnStatus nnItemInfo(nnNoteHandle note, const char* name, std::uint16_t nameLength,
                    nnBlockRef* itemBlock, std::uint16_t* dataType, nnBlockRef* valueBlock,
                    std::uint32_t* valueLength) {
    auto args = CallArgs().number("note", note).bytes("name", name, nameLength);
    args.number("nameLength", nameLength).pointer("itemBlock", itemBlock);
    args.pointer("dataType", dataType);
    args.pointer("valueBlock", valueBlock).pointer("valueLength", valueLength);
    return onNote<Op::itemInfo>(note, args, [&](const OnNote& on) {
        NoteItem* item = nullptr;
        const nnStatus refused = guarded([&] { return findItem(on, name, nameLength, item); });
        if (refused != 0) {
            return refused;
        }
        if (itemBlock != nullptr) {
            on.args.put("*itemBlock.pool", &itemBlock->pool, item->pool);
            on.args.put("*itemBlock.offset", &itemBlock->offset, 0);
        }
        if (valueBlock != nullptr) {
            on.args.put("*valueBlock.pool", &valueBlock->pool, item->pool);
            on.args.put("*valueBlock.offset", &valueBlock->offset, valueOffset);
        }
        on.args.put("*dataType", dataType, item->type);
        // The value's length counts its type word.
        on.args.put("*valueLength", valueLength, item->dataLength + 2);
        return nnStatus{0};
    });
}

nnStatus nnItemDelete(nnNoteHandle note, const char* name, std::uint16_t nameLength) {
    auto args = CallArgs().number("note", note).bytes("name", name, nameLength);
    args.number("nameLength", nameLength);
    return onNote<Op::itemDelete>(note, args, [&](const OnNote& on) {
        NoteItem* item = nullptr;
        const nnStatus refused = guarded([&] { return findItem(on, name, nameLength, item); });
        if (refused != 0) {
            return refused;
        }
        // Another tool may have stored several items of the name: all of them go, so that the
        // first of the name after an append is the appended one.
        const std::string found = item->name;
        std::erase_if(on.note.items, [&](const NoteItem& candidate) {
            const bool same = sameItemName(candidate.name, found);
            if (same) {
                on.state.pools.release(candidate.pool);
            }
            return same;
        });
        return nnStatus{0};
    });
}

nnStatus nnItemAppend(nnNoteHandle note, std::uint16_t itemFlags, const char* name,
                      std::uint16_t nameLength, std::uint16_t dataType, const void* value,
                      std::uint32_t valueLength) {
    auto args = CallArgs().number("note", note).number("itemFlags", itemFlags);
    args.bytes("name", name, nameLength).number("nameLength", nameLength);
    args.number("dataType", dataType);
    args.bytes("value", value, valueLength).number("valueLength", valueLength);
    return onNote<Op::itemAppend>(note, args, [&](const OnNote& on) -> nnStatus {
        if (name == nullptr || nameLength == 0 || (value == nullptr && valueLength != 0)) {
            return status::badArgument;
        }
        return guarded([&] {
            Item item;
            item.name.assign(name, nameLength);
            item.flags = itemFlags;
            item.type = dataType;
            if (valueLength != 0) {
                item.data.assign(static_cast<const char*>(value), valueLength);
            }
            // Room first: a pool made is never lost to a failed append.
            on.note.items.reserve(on.note.items.size() + 1);
            on.note.items.push_back(
                loadItem(on.state.pools, on.state.handles, item, on.note.label()));
            return nnStatus{0};
        });
    });
}
