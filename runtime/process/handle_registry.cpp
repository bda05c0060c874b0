// An item's pool, its bytes written and read back; the shutdown check's report of what is open.
#include "process/handle_registry.h"

#include <cstring>

namespace nnotes::detail {
namespace {

// The length stored in the item block counts the type word as well as the data: 5 data bytes give
// a value length of 7 and a pool of 8 + 2 + 5 = 15 bytes.
std::string poolBytes(const Item& item) {
    std::string bytes(valueOffset, '\0');
    const auto valueLength = static_cast<std::uint32_t>(item.data.size() + sizeof(std::uint16_t));
    std::memcpy(bytes.data(), &item.flags, sizeof item.flags);
    std::memcpy(bytes.data() + 2, &item.type, sizeof item.type);
    std::memcpy(bytes.data() + 4, &valueLength, sizeof valueLength);
    bytes.append(reinterpret_cast<const char*>(&item.type), sizeof item.type);
    bytes.append(item.data);
    return bytes;
}

}  // namespace

// Each entry keeps a pointer into read, so that vector must outlive the result and must not
// reallocate meanwhile.
std::vector<NoteItem> listed(const std::vector<StoredItem>& read) {
    std::vector<NoteItem> items;
    items.reserve(read.size());
    for (const StoredItem& one : read) {
        const Item& item = one.item;
        items.push_back({item.name, item.flags, item.type,
                         static_cast<std::uint32_t>(item.data.size()), 0, &one});
    }
    return items;
}

NoteItem loadItem(Pools& pools, HandleCounter& handles, const Item& item,
                  const std::string& owner) {
    return {item.name, item.flags, item.type, static_cast<std::uint32_t>(item.data.size()),
            pools.create(handles, poolBytes(item), "item " + item.name + " of " + owner)};
}

// Only the data comes from the pool. Name, type and flags are taken from the NoteItem, so changes
// made to those words inside the pool do not show in the result.
Item storedItem(const Pools& pools, const NoteItem& item) {
    // The item needs a live pool first: bytes() looks the handle up with at(), which throws when
    // it names none.
    const auto* value = reinterpret_cast<const char*>(pools.bytes(item.pool).data()) + valueOffset;
    return {item.name, item.type, std::string(value + 2, item.dataLength), item.flags};
}

// Lines are grouped by kind and, within a kind, follow ascending handles, the key order of each
// table's map.
std::vector<std::string> HandleRegistry::openResources(const Pools& pools) const {
    std::vector<std::string> lines;
    for (const auto& [handle, file] : databases.all()) {
        lines.push_back("database " + file->shortName + " still open");
    }
    for (const auto& [handle, note] : notes.all()) {
        lines.push_back(note.label() + " still open");
    }
    for (const auto& [handle, agent] : agents.all()) {
        lines.push_back("agent '" + agent.title + "' (note " + std::to_string(agent.id) + ") of " +
                        agent.file->shortName + " still open");
    }
    for (const auto& [handle, owner] : contexts.all()) {
        lines.push_back("run context of " + owner + " still open");
    }
    // A pool that exists but is not locked adds no line.
    pools.reportLocked(lines);
    return lines;
}

}  // namespace nnotes::detail
