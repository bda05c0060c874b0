// The pool table behind the memory blocks.
#include "process/pools.h"

namespace nnotes::detail {

// The bytes are copied, so the caller's buffer may go away once this returns.
nnPoolHandle Pools::create(HandleCounter& handles, std::string_view bytes,
                           std::string description) {
    return pools_.issue(handles, Pool{{bytes.begin(), bytes.end()}, std::move(description)});
}

// A released pool answers nullptr here even while a lock keeps its memory alive.
const std::vector<unsigned char>* Pools::bytes(nnPoolHandle handle) const {
    const Pool* pool = pools_.find(handle);
    return pool != nullptr && !pool->released ? &pool->bytes : nullptr;
}

void Pools::release(nnPoolHandle handle) {
    // An unknown handle takes the else branch too, where closing it does nothing.
    if (Pool* pool = pools_.find(handle); pool != nullptr && pool->locks > 0) {
        pool->released = true;
    } else {
        pools_.close(handle);
    }
}

void* Pools::lock(nnPoolHandle handle) {
    Pool* pool = pools_.find(handle);
    if (pool == nullptr) {
        return nullptr;
    }
    ++pool->locks;
    return pool->bytes.data();
}

void Pools::unlock(nnPoolHandle handle) {
    Pool* pool = pools_.find(handle);
    // The test for a positive count comes before the decrement, so surplus unlocks cannot take it
    // below zero. With two locks and a release, the first unlock leaves 1 and the second reaches 0
    // and frees the pool.
    if (pool != nullptr && pool->locks > 0 && --pool->locks == 0 && pool->released) {
        pools_.close(handle);
    }
}

void Pools::reportLocked(std::vector<std::string>& lines) const {
    for (const auto& [handle, pool] : pools_.all()) {
        if (pool.locks > 0) {
            lines.push_back("block " + std::to_string(handle) + " (" + pool.description +
                            ") still locked");
        }
    }
}

}  // namespace nnotes::detail
