// The pool table behind nnBlockLock and nnBlockUnlock.
#include "pools.h"

#include "internal.h"

#include <map>

namespace nnotes::detail {
namespace {

// Keeps blocks of bytes in a table by handle and counts the locks on each. The owner's release and
// the last unlock may come in either order, and whichever comes second frees the pool.
struct Pool {
    std::vector<unsigned char> bytes;
    std::string description;
    int locks = 0;
    bool released = false;  // the owner let go; freed at the last unlock
};

std::map<nnPoolHandle, Pool>& pools() {
    static std::map<nnPoolHandle, Pool> table;
    return table;
}

// Also finds pools that are released but still locked, which unlockPool relies on.
Pool* find(nnPoolHandle handle) {
    const auto it = pools().find(handle);
    return it == pools().end() ? nullptr : &it->second;
}

}  // namespace

std::uint32_t nextHandle() {
    // Counting starts at 1, so 0 can stand for no handle.
    static std::uint32_t last = 0;
    return ++last;
}

nnPoolHandle createPool(std::string_view bytes, std::string description) {
    const nnPoolHandle handle = nextHandle();
    Pool& pool = pools()[handle];
    // The bytes are not resized after this, so the address lockPool returns holds for the pool's
    // life.
    pool.bytes.assign(bytes.begin(), bytes.end());
    pool.description = std::move(description);
    return handle;
}

const std::vector<unsigned char>* poolBytes(nnPoolHandle handle) {
    const Pool* pool = find(handle);
    // A released pool counts as gone here even while a lock keeps it in the table; lockPool still
    // accepts it.
    return pool != nullptr && !pool->released ? &pool->bytes : nullptr;
}

void releasePool(nnPoolHandle handle) {
    Pool* pool = find(handle);
    if (pool == nullptr) {
        return;
    }
    if (pool->locks > 0) {
        pool->released = true;
    } else {
        pools().erase(handle);
    }
}

void* lockPool(nnPoolHandle handle) {
    Pool* pool = find(handle);
    if (pool == nullptr) {
        return nullptr;
    }
    ++pool->locks;
    return pool->bytes.data();
}

void unlockPool(nnPoolHandle handle) {
    Pool* pool = find(handle);
    // Stops an extra unlock from taking the count below zero, which would upset later locks.
    if (pool == nullptr || pool->locks == 0) {
        return;
    }
    // With two locks on a released pool, the first unlock leaves 1 and keeps it; the second
    // reaches 0 and frees it.
    if (--pool->locks == 0 && pool->released) {
        pools().erase(handle);
    }
}

std::vector<std::string> lockedPoolReport() {
    std::vector<std::string> lines;
    for (const auto& [handle, pool] : pools()) {
        if (pool.locks > 0) {
            lines.push_back("block " + std::to_string(handle) + " (" + pool.description +
                            ") still locked");
        }
    }
    return lines;
}

// Frees locked pools too, so addresses handed out earlier end here; a report of locks must be
// taken before.
void releaseAllPools() { pools().clear(); }

}  // namespace nnotes::detail

// Returns the start of the pool, to which the caller adds a block reference's offset. Each
// successful lock needs its own unlock.
void* nnBlockLock(nnPoolHandle pool) {
    nnotes::detail::tracedCall("blockLock");
    return nnotes::detail::lockPool(pool);
}

void nnBlockUnlock(nnPoolHandle pool) {
    nnotes::detail::tracedCall("blockUnlock");
    nnotes::detail::unlockPool(pool);
}
