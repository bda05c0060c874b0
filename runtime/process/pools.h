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
    nnPoolHandle create(HandleCounter& handles, std::string_view bytes, std::string description);
    // The pool's bytes, or nullptr when the handle names none (for the runtime's own reads).
    const std::vector<unsigned char>* bytes(nnPoolHandle pool) const;
    // The owner is done with the pool: freed now, or at its last unlock.
    void release(nnPoolHandle pool);

    void* lock(nnPoolHandle pool);   // nullptr for an unknown handle
    void unlock(nnPoolHandle pool);  // harmless for an unknown or unlocked handle

    // Adds one line per pool still locked.
    void reportLocked(std::vector<std::string>& lines) const;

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
