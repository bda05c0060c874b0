// The one counter that every kind of handle comes from.
#pragma once

#include <cstdint>

namespace nnotes::detail {

// Handles are never reused within a process, so a stale or mixed-up handle names nothing.
class HandleCounter {
public:
    std::uint32_t next() { return ++last_; }

private:
    std::uint32_t last_ = 0;
};

}  // namespace nnotes::detail
