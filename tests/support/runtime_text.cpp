// The texts that runs show, built from the stand-in's status texts.
#include "support/runtime_text.h"

#include <algorithm>
#include <cstdio>

// Composes the texts that tests expect in output and recognises error lines whose line number may
// vary. The status text comes from nnErrorText, with its length capped at 259 to stay inside the
// buffer; shownText replaces an empty one with a hexadecimal form, and isNotesErrorLine builds its
// expected beginning from that.
std::string runtimeText(nnStatus status) {
    char buffer[260] = {};
    const std::uint16_t length = nnErrorText(0, status & nnCodeMask, buffer, sizeof buffer);
    return std::string(buffer, std::min<std::size_t>(length, sizeof buffer - 1));
}

std::string shownText(nnStatus status) {
    const std::string text = runtimeText(status);
    if (!text.empty()) {
        return text;
    }
    char hex[16];
    // Only six bits of the upper byte are shown: 0x4211 gives "<02:11>".
    std::snprintf(hex, sizeof hex, "<%02X:%02X>", (status >> 8) & 0x3F, status & 0xFF);
    return hex;
}

std::string errorTag(const std::string& file, std::uint32_t line) {
    char text[64];
    // Padded to at least five digits: 42 becomes "00042", while 123456 stays whole.
    std::snprintf(text, sizeof text, "%05u", static_cast<unsigned>(line));
    return " [" + file + ":" + text + "]";
}

bool isNotesErrorLine(const std::string& line, nnStatus status, const std::string& context,
                      const std::string& unit) {
    const std::string head =
        notesErrorPrefix + shownText(status) + " " + context + " [" + unit + ":";
    if (!line.starts_with(head) || !line.ends_with("]")) {
        return false;
    }
    // The head ends in ':' and the line in ']', so the line is longer than the head and the length
    // cannot wrap below zero.
    const std::string digits = line.substr(head.size(), line.size() - head.size() - 1);
    return digits.size() >= 5 &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string actionLine(const std::string& agent, const std::string& db, bool enabled) {
    return "Kelvo: ... agent '" + agent + "' in database '" + db + "' has been " +
           (enabled ? "enabled" : "disabled");
}

std::string notScheduledLine(const std::string& agent, const std::string& db) {
    return "Kelvo: ... agent '" + agent + "' in database '" + db + "' is not a scheduled agent";
}

std::string lookupContext(const std::string& agent) {
    return "Can't find Agent Note: " + agent + " with NIFFindDesignNote";
}
