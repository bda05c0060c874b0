// The items of an open note in runtime memory: the bytes an item's pool holds, and the item read
// back from them.
#pragma once

#include "nnotes/types.h"
#include "process/handles.h"
#include "process/pools.h"
#include "storage/schema.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nnotes::detail {

// An item's pool holds its item block at offset 0 (flags, type and value length, 16, 16 and 32
// bits) and its value block at valueOffset (the type word, then the data).
inline constexpr std::uint16_t valueOffset = 8;

struct NoteItem {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t type = 0;
    std::uint32_t dataLength = 0;
    nnPoolHandle pool = 0;             // for one read from the file, 0 until it is given out
    const StoredItem* read = nullptr;  // that item as read; null for one appended
};

// The items read, in their order, none in a pool yet.
std::vector<NoteItem> listed(const std::vector<StoredItem>& read);
// item in a pool of its own, named in the shutdown check as an item of owner ("note 5 of a.db").
NoteItem loadItem(Pools& pools, HandleCounter& handles, const Item& item, const std::string& owner);
// The item as its pool holds it now; the pool gone, without its data.
Item storedItem(const Pools& pools, const NoteItem& item);

}  // namespace nnotes::detail
