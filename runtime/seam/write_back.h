// What the seam's calls write back to their caller: the check that the pointers they write through
// were given, and texts written into a caller's buffer, which the runtime takes at its word on the
// buffer's size.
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

// Writes at most `limit` bytes of text and a NUL into buffer, then clears the rest of the
// `capacity` bytes the caller says the buffer holds: a buffer smaller than its caller claims
// then shows at once under a memory checker, not only for a text long enough to fill it.
// Records what it wrote as the call's name and answers the number of bytes before the NUL.
inline std::size_t writeText(CallArgs& out, const char* name, std::string_view text, char* buffer,
                             std::size_t limit, std::size_t capacity) {
    const std::size_t length = std::min(text.size(), limit);
    std::memcpy(buffer, text.data(), length);
    std::memset(buffer + length, 0, std::max(capacity, length + 1) - length);
    out.bytes(name, buffer, length);
    return length;
}

}  // namespace nnotes::detail
