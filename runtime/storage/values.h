// Values as text: every value type the stand-in knows, and the agent flag rule read from them.
#pragma once

#include "nnotes/types.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace nnotes::detail {

// The value's text: text as it is, list entries joined by separator, a number in its shortest
// form that reads back the same; empty for an unknown type or a malformed number.
std::string valueText(std::uint16_t type, std::string_view data, char separator);

// The agent flag rule: enabled when the flags item's text holds an uppercase 'E'.
bool flagsEnabled(std::uint16_t type, std::string_view data);

}  // namespace nnotes::detail
