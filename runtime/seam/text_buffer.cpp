// Writing a text into a caller's buffer of a stated size.
#include "seam/text_buffer.h"

#include <algorithm>
#include <cstring>

namespace nnotes::detail {

std::size_t writeText(std::string_view text, char* buffer, std::size_t limit,
                      std::size_t capacity) {
    const std::size_t length = std::min(text.size(), limit);
    std::memcpy(buffer, text.data(), length);
    std::memset(buffer + length, 0, std::max(capacity, length + 1) - length);
    return length;
}

}  // namespace nnotes::detail
