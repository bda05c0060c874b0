// The one counter that every kind of handle comes from.
#pragma once

#include <cstdint>
#include <utility>

namespace nnotes::detail {

// Handles are never reused within a process, so a stale or mixed-up handle names nothing.
class HandleCounter {
public:
    std::uint32_t next() { return ++last_; }

    // Enters what was opened under a new handle in the map of its kind, and returns the handle.
    template <class Map, class Opened>
    typename Map::key_type issue(Map& open, Opened&& opened) {
        const typename Map::key_type handle = next();
        open.emplace(handle, std::forward<Opened>(opened));
        return handle;
    }

private:
    std::uint32_t last_ = 0;
};

}  // namespace nnotes::detail
