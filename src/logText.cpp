// logText: shows the control characters of outside text, so that one logged action stays one line.
#include "logText.h"

namespace {

bool isControl(unsigned char c) {
    return (c >= 0x01 && c <= 0x1F) || c == 0x7F;
}

}  // namespace

std::string logText(std::string_view text) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isControl(c)) {
            shown += "\\x";
            shown += hexDigits[c >> 4];
            shown += hexDigits[c & 0x0F];
        } else {
            shown += ch;
        }
    }
    return shown;
}
