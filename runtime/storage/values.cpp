// The text form of each value type, and the flag rule.
#include "storage/values.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

namespace nnotes::detail {
namespace {

std::string numberText(std::string_view data) {
    if (data.size() != sizeof(double)) {
        return {};
    }
    // The data carries no alignment promise, so the bytes are copied out instead of being read
    // through a double pointer.
    unsigned char bytes[sizeof(double)];
    std::memcpy(bytes, data.data(), sizeof bytes);
    // The stored bytes are little-endian, so only a big-endian host has to turn them round.
    if constexpr (std::endian::native == std::endian::big) {
        std::reverse(std::begin(bytes), std::end(bytes));
    }
    double value = 0;
    std::memcpy(&value, bytes, sizeof value);
    char text[64];
    // The shortest form that reads back as the same double.
    const auto result = std::to_chars(std::begin(text), std::end(text), value);
    // to_chars writes no NUL; result.ptr marks the end.
    return std::string(text, result.ptr);
}

std::string listText(std::string_view data, char separator) {
    std::string text(data);
    // Each NUL becomes one separator, even a trailing one: "a\0b\0" with ';' gives "a;b;".
    std::replace(text.begin(), text.end(), '\0', separator);
    return text;
}

}  // namespace

std::string valueText(std::uint16_t type, std::string_view data, char separator) {
    switch (type) {
        case nnTypeText: return std::string(data);
        case typeTextList: return listText(data, separator);
        case typeNumber: return numberText(data);
        default: return {};
    }
}

bool flagsEnabled(std::uint16_t type, std::string_view data) {
    // Neither ';' nor a number's text, whose exponent is a lowercase 'e', can supply the 'E'.
    return valueText(type, data, ';').find('E') != std::string::npos;
}

}  // namespace nnotes::detail
