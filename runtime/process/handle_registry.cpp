// An item's pool, its bytes written and read back; the shutdown check's report of what is open.
#include "process/handle_registry.h"

#include <cstring>

namespace nnotes::detail {
namespace {

// Lays out both blocks in the machine's own byte order. The type goes in twice, in the item block
// and as the first word of the value block, and the value length counts that word: 5 bytes of data
// give a length of 7 and a pool of 15 bytes.
std::string poolBytes(const ItemView& item) {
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

std::vector<NoteItem> listed(const NoteItems& read) {
    std::vector<NoteItem> items;
    items.reserve(read.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        // The index becomes the item's place, by which nameOf finds its name among the same items
        // read.
        items.push_back(
            {i, false, read.flags(i), read.type(i), static_cast<std::uint32_t>(read.dataSize(i))});
    }
    return items;
}

nnPoolHandle loadItem(Pools& pools, HandleCounter& handles, const ItemView& item,
                      const std::string& owner) {
    return pools.create(handles, poolBytes(item),
                        "item " + std::string(item.name) + " of " + owner);
}

Item storedItem(const Pools& pools, const NoteItem& item, std::string_view name) {
    // The data comes from the pool, so what was written through a locked address is included,
    // while type, flags and length are the item's own. The item must have its pool by now: bytes()
    // throws for a handle that names none.
    const auto* value = reinterpret_cast<const char*>(pools.bytes(item.pool).data()) + valueOffset;
    return {std::string(name), item.type, std::string(value + 2, item.dataLength), item.flags};
}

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
    // Only a lock puts a pool in the report; one that is unlocked but not yet released adds no
    // line.
    pools.reportLocked(lines);
    return lines;
}

}  // namespace nnotes::detail
