// The stand-in's one escaper: text shown on one line whatever bytes it holds, for the settings'
// refusal lines, the call journal and notesdb; and notesdb's escapes read back.
#pragma once

#include <string>
#include <string_view>

namespace nnotes {

// Which escapes escapedText() writes. A control character is a byte from 0x00 to 0x1F; \xHH is a
// backslash, 'x' and two upper-case hexadecimal digits.
enum class Escapes {
    // Each control character and DEL (0x7F) as \xHH.
    hex,
    // A backslash, line feed, tab, carriage return and NUL as \\ \n \t \r \0, and every other
    // control character and DEL as \xHH: what notesdb prints.
    shortFirst,
};

// text with its control characters and DEL escaped as escapes says, and each character of
// backslashed written after a backslash; every other byte as it is, 0x80 and above included.
std::string escapedText(std::string_view text, Escapes escapes, std::string_view backslashed = {});

// text with the escapes of Escapes::shortFirst read back, \xHH in either case. A backslash that
// starts none stays a backslash, so that the spelling of kelvo's log ("Tab\x09Name\path", a
// control character as \xHH and a backslash as itself) reads back too.
std::string unescapedText(std::string_view text);

}  // namespace nnotes
