// The task's usage text, written out byte for byte: what --help and a bare start print.
#pragma once

#include <string_view>

inline constexpr std::string_view usageText =
    "\n"
    "  kelvo, V1.0.0.0, switches a scheduled agent on or off\n\n"
    "  Usage: lo kelvo [options] [flags]\n\n"
    "  Options:\n\n"
    "  -d    --db\t\tdatabase path\n"
    "  -a    --agent\t\tagent name\n"
    "  \n"
    "  Flags:\n\n"
    "  -h    --help\t\tPrints this help\n"
    "        --enable\tEnable agent\n"
    "        --disable\tDisable agent\n"
    "        --toggle\tToggle agent status\n"
    "\n";
