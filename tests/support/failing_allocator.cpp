// The replaced allocation functions: one armed failure, and a watch on every block freed.
#include "support/failing_allocator.h"

#include <cstdlib>
#include <new>

namespace {

// Allocations still allowed before the one that fails; negative when disarmed.
long allocationsBeforeFailure = -1;

void* allocate(std::size_t size) noexcept {
    if (allocationsBeforeFailure >= 0 && allocationsBeforeFailure-- == 0) {
        return nullptr;  // one failure only, so the exit path is not disturbed
    }
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateOrThrow(std::size_t size) {
    void* p = allocate(size);
    if (!p) {
        throw std::bad_alloc();
    }
    return p;
}

// Called with each block before it is freed; null when nobody watches.
void (*freeWatcher)(void*) noexcept = nullptr;

void release(void* block) noexcept {
    if (freeWatcher != nullptr) {
        freeWatcher(block);
    }
    std::free(block);
}

}  // namespace

void failAllocationAfter(long allowed) {
    allocationsBeforeFailure = allowed;
}

bool allocationFailurePending() {
    return allocationsBeforeFailure >= 0;
}

void watchFrees(void (*watch)(void* block) noexcept) {
    freeWatcher = watch;
}

// A table of the replaced functions: one a line.
// clang-format off
void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
// clang-format on
