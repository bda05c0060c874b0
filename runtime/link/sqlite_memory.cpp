// SQLite's memory in the static programs, which are built for speed and run on one thread. This
// SQLite keeps no small blocks of its own, and compiling a statement takes and gives back
// thousands of them, at some hundred instructions each from the C library: a freed block of up to
// 1 KiB waits on a list of its size for the next request instead, and a block of that size not
// made before is cut from a chunk of 64 KiB. None is given back, so memory grows only to the most
// in use at once, and a chunk's last bytes that hold no request.
#include "nnotes/setup.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t grain = 16;  // sizes are multiples of it, and it holds a block's size
constexpr std::size_t lists = 1024 / grain;
void* waiting[lists + 1];  // by size / grain: the block of that size freed last, or null

std::size_t rounded(int size) {
    return (static_cast<std::size_t>(size) + grain - 1) / grain * grain;
}

std::size_t& sizeOf(void* block) {
    return *reinterpret_cast<std::size_t*>(static_cast<char*>(block) - grain);
}

void give(void* block) {
    const std::size_t list = sizeOf(block) / grain;
    if (list > lists) {
        std::free(static_cast<char*>(block) - grain);
        return;
    }
    std::memcpy(block, &waiting[list], sizeof(void*));
    waiting[list] = block;
}

// Small blocks not made before are cut from chunks of this size, one after the other.
constexpr std::size_t chunkSize = 64 * 1024;
char* chunkNext = nullptr;
char* chunkEnd = nullptr;

// A new small block of size bytes and its size word, from the chunk; null when no chunk can be had.
char* cut(std::size_t size) {
    if (static_cast<std::size_t>(chunkEnd - chunkNext) < grain + size) {
        chunkNext = static_cast<char*>(std::malloc(chunkSize));
        chunkEnd = chunkNext != nullptr ? chunkNext + chunkSize : nullptr;
        if (chunkNext == nullptr) {
            return nullptr;
        }
    }
    char* made = chunkNext;
    chunkNext += grain + size;
    return made;
}

void* take(int asked) {
    const std::size_t size = rounded(asked);
    void** freed = size <= lists * grain ? &waiting[size / grain] : nullptr;
    if (freed != nullptr && *freed != nullptr) {
        void* block = *freed;
        std::memcpy(freed, block, sizeof(void*));
        return block;
    }
    char* made = freed != nullptr ? cut(size) : nullptr;
    if (made == nullptr) {
        made = static_cast<char*>(std::malloc(grain + size));
    }
    if (made == nullptr) {
        return nullptr;
    }
    sizeOf(made + grain) = size;
    return made + grain;
}

void* resize(void* block, int asked) {
    void* bigger = rounded(asked) <= sizeOf(block) ? block : take(asked);
    if (bigger != nullptr && bigger != block) {
        std::memcpy(bigger, block, sizeOf(block));
        give(block);
    }
    return bigger;
}

const sqlite3_mem_methods methods{take,
                                  give,
                                  resize,
                                  [](void* block) { return static_cast<int>(sizeOf(block)); },
                                  [](int size) { return static_cast<int>(rounded(size)); },
                                  [](void*) { return SQLITE_OK; },
                                  [](void*) {},
                                  nullptr};

[[maybe_unused]] const bool configured = [] {
    const int rc = sqlite3_config(SQLITE_CONFIG_MALLOC, &methods);
    if (rc != SQLITE_OK) {
        nnotes::sqliteSetUpFailed("its own memory", rc);
    }
    return rc == SQLITE_OK;
}();

}  // namespace
