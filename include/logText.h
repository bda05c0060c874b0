// logText: outside text made safe for one log line.
#pragma once

#include <string>
#include <string_view>

// text with each control character (0x01 to 0x1F, and 0x7F) shown as "\x" and two upper-case
// hexadecimal digits, so that a name or a path cannot end a log line and forge the next one.
// Every other byte, 0x80 and above included, is kept as it is.
std::string logText(std::string_view text);
