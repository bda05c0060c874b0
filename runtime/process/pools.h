// Runtime memory blocks: pools named by handles, locked and unlocked by count. A pool whose
// owner let go of it lives on until its last lock is released, so a reader's address stays good.
#pragma once

#include "notes_runtime.h"
#include "process/handles.h"

#include <string>
#include <string_view>
#include <vector>

namespace nnotes::detail {

class Pools {
public:
    // A new pool holding bytes; description names it in the shutdown check.
    nnPoolHandle create(HandleCounter& handles, std::string_view bytes, std::string description) {
        return pools_.issue(handles, Pool{{bytes.begin(), bytes.end()}, std::move(description)});
    }
    // The pool's bytes, or nullptr when the handle names none (for the runtime's own reads).
    const std::vector<unsigned char>* bytes(nnPoolHandle handle) const {
        const Pool* pool = pools_.find(handle);
        return pool != nullptr && !pool->released ? &pool->bytes : nullptr;
    }
    // The owner is done with the pool: freed now, or at its last unlock.
    void release(nnPoolHandle handle) {
        if (Pool* pool = pools_.find(handle); pool != nullptr && pool->locks > 0) {
            pool->released = true;
        } else {
            pools_.close(handle);
        }
    }

    // nullptr for an unknown handle.
    void* lock(nnPoolHandle handle) {
        Pool* pool = pools_.find(handle);
        if (pool == nullptr) {
            return nullptr;
        }
        ++pool->locks;
        return pool->bytes.data();
    }
    // Harmless for an unknown or unlocked handle.
    void unlock(nnPoolHandle handle) {
        Pool* pool = pools_.find(handle);
        if (pool != nullptr && pool->locks > 0 && --pool->locks == 0 && pool->released) {
            pools_.close(handle);
        }
    }

    // Adds one line per pool still locked.
    void reportLocked(std::vector<std::string>& lines) const {
        for (const auto& [handle, pool] : pools_.all()) {
            if (pool.locks > 0) {
                lines.push_back("block " + std::to_string(handle) + " (" + pool.description +
                                ") still locked");
            }
        }
    }

private:
    struct Pool {
        std::vector<unsigned char> bytes;
        std::string description;
        int locks = 0;
        bool released = false;  // the owner let go; freed at the last unlock
    };

    HandleTable<nnPoolHandle, Pool> pools_;
};

}  // namespace nnotes::detail
