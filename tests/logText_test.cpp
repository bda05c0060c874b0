// logText: which bytes are shown as "\xHH", and how.
#include "logText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(LogText, ShowsEachControlCharacterAsTwoUpperCaseHexDigits) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"Nightly Report", "Nightly Report"},
        {"\x01", "\\x01"},
        {"a\nb", "a\\x0Ab"},
        {"\r\t\x1B", "\\x0D\\x09\\x1B"},
        {"\x1F\x20", "\\x1F "},
        {"~\x7F", "~\\x7F"},
        // NUL is not among them, nor is anything from 0x80 up.
        {"a\0b"s, "a\0b"s},
        {"\x80\xC3\xA9\xFF", "\x80\xC3\xA9\xFF"},
        {"\\x0A", "\\x0A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(logText(c.text), c.shown) << c.shown;
    }
}

}  // namespace
