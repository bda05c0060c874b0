// What the seam's calls write back: the check that the pointers for it were given, and texts.
#pragma once

#include "nnotes/status.h"
#include "process/call.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace nnotes::detail {

// A call that writes through pointers, run as work(state, out): refused with badArgument when one
// it needs is null (given false).
template <Op op, typename Work>
nnStatus callGiven(bool given, CallArgs args, Work&& work) {
    return call<op>(args, [&](ProcessState& state, CallArgs& out) -> nnStatus {
        return given ? work(state, out) : status::badArgument;
    });
}

// Writes as much of text as fits with a NUL into the `capacity` bytes the caller says buffer
// holds, and clears the rest: a buffer smaller than claimed then shows at once under a memory
// checker, whatever the text's length. Records what it wrote as name and answers its length.
inline std::size_t writeText(CallArgs& out, const char* name, std::string_view text, char* buffer,
                             std::size_t capacity) {
    if (buffer == nullptr || capacity == 0) {
        return 0;
    }
    const std::size_t length = std::min(text.size(), capacity - 1);
    std::memcpy(buffer, text.data(), length);
    std::memset(buffer + length, 0, capacity - length);
    out.bytes(name, buffer, length);
    return length;
}

}  // namespace nnotes::detail
