// The stand-in's one escaper (nnotes/escape.h).
#include "nnotes/escape.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace nnotes {
namespace {

struct ShortEscape {
    char byte;
    char letter;  // written after the backslash
};
// Searched both ways, by byte when escaping and by letter when reading back, so a new row needs a
// byte and a letter that no other row has, and never the letter x, which starts a hexadecimal
// escape.
constexpr ShortEscape shortEscapes[] = {
    {'\\', '\\'}, {'\n', 'n'}, {'\t', 't'}, {'\r', 'r'}, {'\0', '0'}};

const ShortEscape* shortEscapeOf(char byte) {
    const auto* it = std::ranges::find(shortEscapes, byte, &ShortEscape::byte);
    return it == std::end(shortEscapes) ? nullptr : it;
}

// A hexadecimal digit's value, either case; -1 for any other character.
int hexValue(char ch) {
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    return -1;
}

// The escape that starts at escape[0], a backslash, read onto out: how many characters it takes,
// or nullopt when the backslash starts none.
std::optional<std::size_t> readEscape(std::string_view escape, std::string& out) {
    if (escape.size() < 2) {
        return std::nullopt;
    }
    const auto* it = std::ranges::find(shortEscapes, escape[1], &ShortEscape::letter);
    if (it != std::end(shortEscapes)) {
        out += it->byte;
        return 2;
    }
    // The length is tested before the digits are looked at, so a text cut short, such as \x4, is
    // no escape rather than a read past the end.
    if (escape[1] != 'x' || escape.size() < 4 || hexValue(escape[2]) < 0 ||
        hexValue(escape[3]) < 0) {
        return std::nullopt;
    }
    // For \x1F this is 1 * 16 + 15 = 31.
    out += static_cast<char>(hexValue(escape[2]) * 16 + hexValue(escape[3]));
    return 4;
}

}  // namespace

std::string escapedText(std::string_view text, Escapes escapes, std::string_view backslashed) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Unsigned, since where char is signed a byte from 0x80 up would be negative and count as
        // a control character below.
        const auto byte = static_cast<unsigned char>(ch);
        const ShortEscape* escape = escapes == Escapes::shortFirst ? shortEscapeOf(ch) : nullptr;
        // Tested first, so a listed character follows its backslash as itself even where the table
        // has a letter for it.
        if (backslashed.find(ch) != std::string_view::npos) {
            out += '\\';
            out += ch;
        } else if (escape != nullptr) {
            out += '\\';
            out += escape->letter;
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += hexDigits[byte >> 4];
            out += hexDigits[byte & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string unescapedText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] == '\\') {
            // An escape is consumed whole, so two backslashes and an n give a backslash and an n,
            // not a newline. A backslash that starts no escape is kept as text.
            if (const auto length = readEscape(text.substr(at), out)) {
                at += *length;
                continue;
            }
        }
        out += text[at++];
    }
    return out;
}

}  // namespace nnotes
