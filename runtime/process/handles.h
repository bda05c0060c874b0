// Handles: the one counter that every kind of handle comes from, and the table of what the
// handles of one kind name.
#pragma once

#include <cstdint>
#include <map>
#include <utility>

namespace nnotes::detail {

// The last handle given out. Handles are never reused within a process, so a stale or mixed-up
// handle names nothing.
using HandleCounter = std::uint32_t;

template <typename Handle, typename Open>
class HandleTable {
public:
    // Enters opened under a new handle and answers it; opened stays as it was when this throws.
    Handle issue(HandleCounter& counter, Open&& opened) {
        const Handle handle = ++counter;
        open_.emplace(handle, std::move(opened));
        return handle;
    }
    // What handle names, or nullptr.
    Open* find(Handle handle) {
        const auto it = open_.find(handle);
        return it == open_.end() ? nullptr : &it->second;
    }
    const Open* find(Handle handle) const { return const_cast<HandleTable*>(this)->find(handle); }
    // Harmless for a handle that names nothing.
    void close(Handle handle) { open_.erase(handle); }
    const std::map<Handle, Open>& all() const { return open_; }

private:
    std::map<Handle, Open> open_;
};

}  // namespace nnotes::detail
