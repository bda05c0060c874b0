// The seam's items of an open note: their info, the delete and the append that change the note in
// runtime memory until its update, the lock of their blocks and the text of their values.
#include "notes_runtime.h"

#include "nnotes/status.h"
#include "process/call.h"
#include "process/handle_registry.h"
#include "seam/write_back.h"
#include "storage/schema.h"
#include "storage/statuses.h"
#include "storage/values.h"

#include <algorithm>

using namespace nnotes;
using namespace nnotes::detail;

namespace {

// A call on the first item of the open note that it names, run as work(OnNote, item), or refused.
// An item read from the file gets its pool when it is first given out.
template <Op op, typename Work>
nnStatus onItem(nnNoteHandle note, const char* name, std::uint16_t nameLength, CallArgs args,
                Work&& work) {
    return onNote<op>(note, args, [&](const OnNote& on) {
        if (name == nullptr && nameLength != 0) {
            return status::badArgument;
        }
        const std::string_view wanted(name == nullptr ? "" : name, nameLength);
        const auto item = std::ranges::find_if(on.note.items, [&](const NoteItem& each) {
            return sameItemName(nameOf(on.note, each), wanted);
        });
        if (item == on.note.items.end()) {
            return status::itemAbsent;
        }
        return guarded([&] {
            if (item->pool == 0) {
                item->pool = loadItem(on.state.pools, on.state.handles,
                                      (*on.note.read)[item->place], on.note.label());
            }
            return work(on, *item);
        });
    });
}

}  // namespace

nnStatus nnItemInfo(nnNoteHandle note, const char* name, std::uint16_t nameLength,
                    nnBlockRef* itemBlock, std::uint16_t* dataType, nnBlockRef* valueBlock,
                    std::uint32_t* valueLength) {
    auto args = CallArgs().number("note", note).bytes("name", name, nameLength);
    args.number("nameLength", nameLength).pointer("itemBlock", itemBlock);
    args.pointer("dataType", dataType);
    args.pointer("valueBlock", valueBlock).pointer("valueLength", valueLength);
    return onItem<Op::itemInfo>(
        note, name, nameLength, args, [&](const OnNote& on, const NoteItem& item) {
            if (itemBlock != nullptr) {
                on.args.put("*itemBlock.pool", &itemBlock->pool, item.pool);
                on.args.put("*itemBlock.offset", &itemBlock->offset, 0);
            }
            if (valueBlock != nullptr) {
                on.args.put("*valueBlock.pool", &valueBlock->pool, item.pool);
                on.args.put("*valueBlock.offset", &valueBlock->offset, valueOffset);
            }
            on.args.put("*dataType", dataType, item.type);
            // The value's length counts its type word.
            on.args.put("*valueLength", valueLength, item.dataLength + 2);
            return nnStatus{0};
        });
}

nnStatus nnItemDelete(nnNoteHandle note, const char* name, std::uint16_t nameLength) {
    auto args = CallArgs().number("note", note).bytes("name", name, nameLength);
    args.number("nameLength", nameLength);
    // Another tool may have stored several items of the name: all of them go, so that the first
    // of the name after an append is the appended one.
    const auto removeAll = [&](const OnNote& on, const NoteItem& item) {
        const std::string found(nameOf(on.note, item));
        std::erase_if(on.note.items, [&](const NoteItem& candidate) {
            const bool same = sameItemName(nameOf(on.note, candidate), found);
            if (same) {
                on.state.pools.release(candidate.pool);
            }
            return same;
        });
        return nnStatus{0};
    };
    return onItem<Op::itemDelete>(note, name, nameLength, args, removeAll);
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
            const char* data = valueLength == 0 ? "" : static_cast<const char*>(value);
            const ItemView item{0, std::string_view(name, nameLength), dataType,
                                std::string_view(data, valueLength), itemFlags};
            // Room and name first: a pool made is never lost to a failed append.
            OpenNote& open = on.note;
            open.appendedNames.emplace_back(item.name);
            open.items.reserve(open.items.size() + 1);
            const nnPoolHandle pool =
                loadItem(on.state.pools, on.state.handles, item, open.label());
            open.items.push_back(
                {open.appendedNames.size() - 1, true, itemFlags, dataType, valueLength, pool});
            return nnStatus{0};
        });
    });
}

void* nnBlockLock(nnPoolHandle pool) {
    void* address = nullptr;
    call<Op::blockLock>(CallArgs().number("pool", pool),
                        [&](ProcessState& state, CallArgs&) { address = state.pools.lock(pool); });
    return address;
}

void nnBlockUnlock(nnPoolHandle pool) {
    call<Op::blockUnlock>(CallArgs().number("pool", pool),
                          [&](ProcessState& state, CallArgs&) { state.pools.unlock(pool); });
}

std::uint16_t nnValueToText(std::uint16_t dataType, const void* value, std::uint32_t valueLength,
                            char separator, int reserved1, int reserved2, char* buffer,
                            std::uint16_t size) {
    auto args = CallArgs().number("dataType", dataType).bytes("value", value, valueLength);
    args.number("valueLength", valueLength).bytes("separator", &separator, 1);
    args.number("reserved1", reserved1).number("reserved2", reserved2);
    args.pointer("buffer", buffer).number("size", size);
    return call<Op::valueToText>(args, [&](ProcessState&, CallArgs& out) -> std::uint16_t {
        std::string text;
        if (value != nullptr && valueLength > sizeof(std::uint16_t)) {
            const std::string_view data(static_cast<const char*>(value) + sizeof(std::uint16_t),
                                        valueLength - sizeof(std::uint16_t));
            text = valueText(dataType, data, separator);
        }
        return static_cast<std::uint16_t>(writeText(out, "*buffer", text, buffer, size));
    });
}
