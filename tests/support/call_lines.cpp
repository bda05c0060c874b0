/*
 * Cuts call lines down to their labels, and filters, counts or truncates lists of them. The list
 * functions find a label through labelOf, which ends it at the first blank; countOf compares the
 * text of the line instead.
 */
#include "support/call_lines.h"

#include <algorithm>

namespace {

std::string labelOf(const std::string& line) {
    // Without a blank, find gives npos and substr keeps the whole line, so a bare label comes back
    // unchanged.
    return line.substr(0, line.find(' '));
}

bool wantedLabel(const std::string& line, const std::vector<std::string>& wanted) {
    return std::find(wanted.begin(), wanted.end(), labelOf(line)) != wanted.end();
}

}  // namespace

std::vector<std::string> labelsOf(const std::vector<std::string>& lines) {
    std::vector<std::string> labels;
    for (const auto& line : lines) labels.push_back(labelOf(line));
    return labels;
}

std::vector<std::string> linesOf(const std::vector<std::string>& lines,
                                 const std::vector<std::string>& wanted) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        if (wantedLabel(line, wanted)) out.push_back(line);
    }
    return out;
}

std::vector<std::string> callsTo(const std::vector<std::string>& lines,
                                 const std::vector<std::string>& wanted) {
    return labelsOf(linesOf(lines, wanted));
}

std::vector<std::string> labelsFrom(const std::vector<std::string>& lines,
                                    const std::string& from) {
    const auto labels = labelsOf(lines);
    const auto first = std::find(labels.begin(), labels.end(), from);
    // With no match, first equals the end iterator and the result is empty.
    return {first, labels.end()};
}

int countOf(const std::vector<std::string>& lines, const std::string& key) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        // The added blank keeps longer labels out: key "note" counts "note 0" but not "noteOpen
        // 0".
        return line == key || line.starts_with(key + " ");
    }));
}
