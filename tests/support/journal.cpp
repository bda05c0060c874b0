// Reading call lines and calls, and writing calls out as the table tests compare.
#include "support/journal.h"

#include <algorithm>
#include <array>
#include <map>
#include <regex>

namespace {

std::string labelOf(const std::string& line) {
    // A line without a blank is all label: find gives npos, and substr then takes everything.
    return line.substr(0, line.find(' '));
}

constexpr std::array<std::string_view, 6> handleKinds{"db",      "note", "agent",
                                                      "context", "line", "module"};
constexpr std::array<std::string_view, 4> otherUnitsCalls{"blockLock", "blockUnlock", "valueToText",
                                                          "errorText"};

bool isHandleKind(std::string_view kind) {
    return std::ranges::find(handleKinds, kind) != handleKinds.end();
}

// Handle values by kind, each with its name: the kind and the order in which the runtime first
// wrote it back.
using HandleNames = std::map<std::string, std::map<std::string, std::string>>;

// Registers and looks up in one step. Only a handed-out value can get a new name; a value merely
// passed in is looked up and shows as "?" plus the value when its kind has no entry for it.
// Numbers run separately for each kind, so db1 and note1 can stand in one table.
std::string nameOf(HandleNames& names, const std::string& kind, const std::string& value,
                   bool handedOut) {
    auto& ofKind = names[kind];
    if (handedOut && !ofKind.contains(value)) {
        // The size is read before the assignment inserts the key, so numbering starts at 1.
        ofKind[value] = kind + std::to_string(ofKind.size() + 1);
    }
    // These two are shown as written, whatever the map holds for them.
    if (value == "0" || value == "null") {
        return value;
    }
    const auto found = ofKind.find(value);
    return found != ofKind.end() ? found->second : "?" + value;
}

std::string withoutLineNumbers(const std::string& text) {
    // Only the digits between the last colon and the closing bracket are replaced:
    // "[cpp_note.cpp:42]" gives "[cpp_note.cpp:N]". This keeps a table valid when lines move in
    // the source.
    static const std::regex tag(R"((\[[^:\]]+):[0-9]+\])");
    return std::regex_replace(text, tag, "$1:N]");
}

bool isKept(const nnotes::testbed::Call& call, const nnotes::testbed::Call::Arg& arg) {
    // Tested before the '*' rule, so a pointer that is merely "set" is dropped even when its name
    // is a handle kind.
    if (arg.value == "set" || (call.label == "pathSplit" && arg.name == "path")) {
        return false;
    }
    if (!arg.name.starts_with('*')) {
        return true;
    }
    const std::string kind = arg.name.substr(1);
    // What a call wrote back is kept only for note IDs, handles and the file part of a path split.
    return kind == "id" || isHandleKind(kind) || (call.label == "pathSplit" && kind == "file");
}

// The call's row of the table; handles it wrote back are named in `handles` first.
std::string rowOf(const nnotes::testbed::Call& call, HandleNames& handles) {
    std::string row = call.line();
    // The row ends here without arguments, so the queried path does not reach the table.
    if (call.label == "dbPath") {
        return row;
    }
    for (const auto& arg : call.args) {
        if (!isKept(call, arg)) {
            continue;
        }
        const bool handedOut = arg.name.starts_with('*');
        // The '*' is taken off so that "*note" and "note" share one set of names: a handle written
        // back as *note=note1 later shows as note=note1 when passed in.
        const std::string kind = handedOut ? arg.name.substr(1) : arg.name;
        const std::string value =
            isHandleKind(kind) ? nameOf(handles, kind, arg.value, handedOut) : arg.value;
        row += ' ' + arg.name + '=' + withoutLineNumbers(value);
    }
    return row;
}

}  // namespace

std::vector<std::string> labelsOf(const std::vector<std::string>& lines) {
    std::vector<std::string> labels;
    for (const auto& line : lines) {
        labels.push_back(labelOf(line));
    }
    return labels;
}

std::vector<std::string> linesOf(const std::vector<std::string>& lines,
                                 const std::vector<std::string>& wanted) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        if (std::find(wanted.begin(), wanted.end(), labelOf(line)) != wanted.end()) {
            out.push_back(line);
        }
    }
    return out;
}

std::vector<std::string> callsTo(const std::vector<std::string>& lines,
                                 const std::vector<std::string>& wanted) {
    return labelsOf(linesOf(lines, wanted));
}

std::vector<std::string> fromFirst(const std::vector<std::string>& entries,
                                   const std::string& from) {
    // Entries are compared whole: "noteOpen" finds a label, but not the table row "noteOpen 0
    // db=db1".
    return {std::find(entries.begin(), entries.end(), from), entries.end()};
}

int countOf(const std::vector<std::string>& lines, const std::string& key) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        // Equality covers a bare label or a full line such as "valueToText 200"; the prefix with a
        // blank covers a label with any result, without matching a longer label.
        return line == key || line.starts_with(key + " ");
    }));
}

std::vector<nnotes::testbed::Call> callsOf(std::string_view label) {
    // A vector of its own, so the erasing below leaves the journal as it was and the remaining
    // calls in order.
    auto found = nnotes::testbed::calls();
    std::erase_if(found, [&](const nnotes::testbed::Call& call) { return call.label != label; });
    return found;
}

std::string argsOf(const nnotes::testbed::Call& call,
                   std::initializer_list<std::string_view> names) {
    std::string text;
    for (const std::string_view name : names) {
        if (!text.empty()) {
            text += ' ';
        }
        text.append(name).append("=").append(call.arg(name).value_or("<none>"));
    }
    return text;
}

std::vector<std::string> callTable(const std::vector<nnotes::testbed::Call>& calls) {
    // New for each table, so numbering starts again at 1, and a handle written back only in calls
    // outside this list shows as "?N".
    HandleNames handles;
    std::vector<std::string> table;
    for (const auto& call : calls) {
        if (std::ranges::find(otherUnitsCalls, call.label) == otherUnitsCalls.end()) {
            table.push_back(rowOf(call, handles));
        }
    }
    return table;
}
