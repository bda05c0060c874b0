// The stand-in's one escaper: each dialect's escapes, and notesdb's read back.
#include "nnotes/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using nnotes::Escapes;

TEST(Escape, EachDialectShowsEveryControlCharacterAndDelAndKeepsEveryOtherByte) {
    struct Case {
        std::string text;
        Escapes escapes;
        // Characters that get a backslash put before them on top of the dialect's own escapes.
        // With a quote and a backslash here, a\b" becomes a\\b\"; with none, both pass through as
        // they are.
        std::string backslashed;
        std::string shown;
    };
    // Texts that contain a zero byte need the s suffix: built from a plain literal, the string
    // would end at that byte.
    const std::vector<Case> cases = {
        {"\0\x01\t\n\r\x1B\x1F\x7F"s, Escapes::hex, "", "\\x00\\x01\\x09\\x0A\\x0D\\x1B\\x1F\\x7F"},
        {"a\\b\"c ~\x80\xC3\xA9\xFF", Escapes::hex, "", "a\\b\"c ~\x80\xC3\xA9\xFF"},
        {"say \"a\\b\"\n", Escapes::hex, "\"\\", "say \\\"a\\\\b\\\"\\x0A"},
        {"\\\n\t\r\0"s, Escapes::shortFirst, "", "\\\\\\n\\t\\r\\0"},
        {"\x01\x08\x0B\x0C\x0E\x1B\x1F\x7F", Escapes::shortFirst, "",
         "\\x01\\x08\\x0B\\x0C\\x0E\\x1B\\x1F\\x7F"},
        {"a\"c ~\x80\xC3\xA9\xFF", Escapes::shortFirst, "", "a\"c ~\x80\xC3\xA9\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(nnotes::escapedText(c.text, c.escapes, c.backslashed), c.shown);
    }
}

TEST(Escape, WhatNotesdbPrintsReadsBackAsItWas) {
    std::string every;
    for (int byte = 0; byte < 256; ++byte) {
        every += static_cast<char>(byte);
        // The b after the byte is itself a hex digit. Byte 1 is shown as a\x01b, which reads back
        // right only if the escape takes exactly two digits.
        const std::string one = "a"s + static_cast<char>(byte) + "b";
        EXPECT_EQ(nnotes::unescapedText(nnotes::escapedText(one, Escapes::shortFirst)), one)
            << byte;
    }
    const std::string shown = nnotes::escapedText(every, Escapes::shortFirst);
    // No raw line end, tab or zero byte is left, so the text of all 256 bytes fits on one printed
    // line.
    EXPECT_EQ(shown.find_first_of("\n\r\t"s + '\0'), std::string::npos);
    EXPECT_EQ(nnotes::unescapedText(shown), every);
}

// Escapes are read from left to right: in \\x41 the pair gives one backslash and x41 stays text,
// while \\\x41 gives a backslash and then A. An incomplete escape is kept as typed.
TEST(Escape, ReadBackKeepsABackslashThatStartsNoEscape) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Tab\\x09Name\\path", "Tab\tName\\path"},
        {"\\x0a\\x0A\\x7f", "\n\n\x7F"},
        {"\\\\x41", "\\x41"},
        {"\\\\\\x41", "\\A"},
        {"\\q\\ \\X41", "\\q\\ \\X41"},
        {"\\x4", "\\x4"},
        {"\\xG1", "\\xG1"},
        {"End\\", "End\\"},
        {"\\", "\\"},
    };
    for (const auto& [typed, back] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(nnotes::unescapedText(typed), back);
    }
}

}  // namespace
