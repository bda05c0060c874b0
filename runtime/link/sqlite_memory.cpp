// SQLite's memory in the statically linked programs, which are built for speed and run on one
// thread: this SQLite is built without its own pool of small blocks, and it takes and gives back
// thousands of them while it compiles its statements, at some hundred instructions each from the
// C library. A freed block of up to 1 KiB waits on a list of its size for the next request
// instead; larger ones come and go as they are asked for. Blocks are never given back to the C
// library, so memory grows only to the most that was in use at once.
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t grain = 16;  // block sizes are multiples of it, and so is the header
constexpr std::size_t listed = 1024 / grain;  // sizes up to 1 KiB wait on a list when freed
void* waiting[listed + 1];                    // by size / grain: the first of a list, or null

std::size_t rounded(int size) {
    return (static_cast<std::size_t>(size) + grain - 1) / grain * grain;
}

// The size a block was made for, kept in the header in front of it.
std::size_t& sizeOf(void* block) {
    return *reinterpret_cast<std::size_t*>(static_cast<char*>(block) - grain);
}

void give(void* block) {
    const std::size_t size = sizeOf(block);
    if (size > listed * grain) {
        std::free(static_cast<char*>(block) - grain);
        return;
    }
    std::memcpy(block, &waiting[size / grain], sizeof(void*));
    waiting[size / grain] = block;
}

void* take(int asked) {
    const std::size_t size = rounded(asked);
    if (size <= listed * grain && waiting[size / grain] != nullptr) {
        void* block = waiting[size / grain];
        std::memcpy(&waiting[size / grain], block, sizeof(void*));
        return block;
    }
    char* made = static_cast<char*>(std::malloc(grain + size));
    if (made == nullptr) {
        return nullptr;
    }
    sizeOf(made + grain) = size;
    return made + grain;
}

void* resize(void* block, int asked) {
    if (rounded(asked) <= sizeOf(block)) {
        return block;
    }
    void* bigger = take(asked);
    if (bigger != nullptr) {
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

[[maybe_unused]] const bool configured =
    sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;

}  // namespace
