// Runtime memory blocks: pools named by handles, locked and unlocked by count. A pool whose
// owner let go of it lives on until its last lock is released, so a reader's address stays good.
#pragma once

#include "notes_runtime.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nnotes::detail {

// A new pool holding bytes; description names it in the shutdown check.
nnPoolHandle createPool(std::string_view bytes, std::string description);
// The pool's bytes, or nullptr when the handle names none (for the runtime's own reads).
const std::vector<unsigned char>* poolBytes(nnPoolHandle pool);
// The owner is done with the pool: freed now, or at its last unlock.
void releasePool(nnPoolHandle pool);

void* lockPool(nnPoolHandle pool);  // nullptr for an unknown handle
void unlockPool(nnPoolHandle pool); // harmless for an unknown or unlocked handle

// One line per pool still locked.
std::vector<std::string> lockedPoolReport();
void releaseAllPools();

// Handles of every kind come from one counter and are never reused within a process, so a stale
// or mixed-up handle names nothing.
std::uint32_t nextHandle();

}  // namespace nnotes::detail
