// Value-to-text: the text form of every value type the stand-in knows.
#include "storage.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

namespace nnotes::detail {
namespace {

// Anything but exactly eight bytes gives an empty text, so a value holding two numbers (16 bytes)
// is not rendered in part.
std::string numberText(std::string_view data) {
    if (data.size() != sizeof(double)) {
        return {};
    }
    unsigned char bytes[sizeof(double)];
    // Copied byte by byte because the data follows a two-byte type word and may not be aligned for
    // a double.
    std::memcpy(bytes, data.data(), sizeof bytes);
    // The stored bytes are taken as little-endian, so a big-endian host must turn them round
    // first.
    if constexpr (std::endian::native == std::endian::big) {
        std::reverse(std::begin(bytes), std::end(bytes));
    }
    double value = 0;
    std::memcpy(&value, bytes, sizeof value);
    char text[64];
    // The shortest form that reads back as the same double.
    const auto result = std::to_chars(std::begin(text), std::end(text), value);
    return std::string(text, result.ptr);
}

// Entries are divided by NUL: with ';' the bytes a, NUL, b become "a;b". Each NUL is replaced, so
// a trailing one leaves a trailing separator.
std::string listText(std::string_view data, char separator) {
    std::string text(data);
    std::replace(text.begin(), text.end(), '\0', separator);
    return text;
}

}  // namespace

std::string valueText(std::uint16_t type, std::string_view data, char separator) {
    switch (type) {
    case nnTypeText: return std::string(data);
    case admin::typeTextList: return listText(data, separator);
    case admin::typeNumber: return numberText(data);
    default: return {};
    }
}

}  // namespace nnotes::detail

std::uint16_t nnValueToText(std::uint16_t dataType, const void* value, std::uint32_t valueLength,
                            char separator, int /*reserved1*/, int /*reserved2*/, char* buffer,
                            std::uint16_t size) {
    using namespace nnotes::detail;
    return failable<std::uint16_t>("valueToText", [&]() -> std::uint16_t {
        if (buffer == nullptr || size == 0) {
            return std::uint16_t{0};
        }
        std::string text;
        // The value starts with its own type word, which is skipped and not compared with
        // dataType. Two bytes or fewer leave the text empty and the result 0.
        if (value != nullptr && valueLength > sizeof(std::uint16_t)) {
            const std::string_view data(static_cast<const char*>(value) + sizeof(std::uint16_t),
                                        valueLength - sizeof(std::uint16_t));
            text = valueText(dataType, data, separator);
        }
        // One byte is kept for the NUL: a 12-byte text with size 10 is cut to 9 bytes, and 9 is
        // returned without any sign of the cut.
        const std::size_t length = std::min<std::size_t>(text.size(), size - 1U);
        std::memcpy(buffer, text.data(), length);
        buffer[length] = '\0';
        return static_cast<std::uint16_t>(length);
    });
}
