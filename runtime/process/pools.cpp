// The pool table behind the memory blocks.
#include "process/pools.h"

namespace nnotes::detail {

Pools::Pool* Pools::find(nnPoolHandle handle) {
    const auto it = pools_.find(handle);
    return it == pools_.end() ? nullptr : &it->second;
}

nnPoolHandle Pools::create(HandleCounter& handles, std::string_view bytes,
                           std::string description) {
    Pool pool{{bytes.begin(), bytes.end()}, std::move(description)};
    const nnPoolHandle handle = handles.next();
    pools_.emplace(handle, std::move(pool));
    return handle;
}

const std::vector<unsigned char>* Pools::bytes(nnPoolHandle handle) const {
    const auto it = pools_.find(handle);
    return it != pools_.end() && !it->second.released ? &it->second.bytes : nullptr;
}

void Pools::release(nnPoolHandle handle) {
    Pool* pool = find(handle);
    if (pool == nullptr) {
        return;
    }
    if (pool->locks > 0) {
        pool->released = true;
    } else {
        pools_.erase(handle);
    }
}

void* Pools::lock(nnPoolHandle handle) {
    Pool* pool = find(handle);
    if (pool == nullptr) {
        return nullptr;
    }
    ++pool->locks;
    return pool->bytes.data();
}

void Pools::unlock(nnPoolHandle handle) {
    Pool* pool = find(handle);
    if (pool == nullptr || pool->locks == 0) {
        return;
    }
    if (--pool->locks == 0 && pool->released) {
        pools_.erase(handle);
    }
}

std::vector<std::string> Pools::lockedReport() const {
    std::vector<std::string> lines;
    for (const auto& [handle, pool] : pools_) {
        if (pool.locks > 0) {
            lines.push_back("block " + std::to_string(handle) + " (" + pool.description +
                            ") still locked");
        }
    }
    return lines;
}

}  // namespace nnotes::detail
