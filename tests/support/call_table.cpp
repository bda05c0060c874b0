/*
 * Turns runtime calls into text rows, with raw handle values and raise-site line numbers replaced
 * by stable text. callTable walks the calls in order, skips those in otherUnitsCalls and appends
 * to a row the arguments that isKept lets through. One HandleNames serves one table and learns
 * handles while the rows are built, so a handle gets its name only from a call at or before the
 * row that shows it.
 */
#include "support/call_table.h"

#include <algorithm>
#include <array>
#include <map>
#include <regex>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 6> handleKinds{"db",      "note", "agent",
                                                      "context", "line", "module"};
constexpr std::array<std::string_view, 4> otherUnitsCalls{"blockLock", "blockUnlock", "valueToText",
                                                          "errorText"};

bool isHandleKind(std::string_view kind) {
    return std::find(handleKinds.begin(), handleKinds.end(), kind) != handleKinds.end();
}

// Names each handle by its kind and the order in which the runtime wrote it back.
class HandleNames {
public:
    void handedOut(const std::string& kind, const std::string& value) {
        auto& names = byKind[kind];
        // A value handed out again keeps its first name, so rows already written and later ones
        // agree.
        if (!names.contains(value)) {
            // The right side is evaluated before names[value] adds its entry, so the size does not
            // count the new value yet: the first note becomes note1, the second note2.
            names[value] = kind + std::to_string(names.size() + 1);
        }
    }

    std::string name(const std::string& kind, const std::string& value) const {
        if (value == "0" || value == "null") return value;
        const auto names = byKind.find(kind);
        if (names != byKind.end()) {
            const auto found = names->second.find(value);
            if (found != names->second.end()) return found->second;
        }
        return "?" + value;
    }

private:
    std::map<std::string, std::map<std::string, std::string>> byKind;
};

std::string withoutLineNumbers(const std::string& text) {
    // Group 1 holds the bracket and file name, so "[cpp_note.cpp:42]" becomes "[cpp_note.cpp:N]";
    // text without such a tag passes unchanged. Static, so the pattern is compiled once.
    static const std::regex tag(R"((\[[^:\]]+):[0-9]+\])");
    return std::regex_replace(text, tag, "$1:N]");
}

// Arguments whose name starts with '*' were written back by the call and need a reason to stay;
// the others stay unless one of the first two tests drops them.
bool isKept(const nnotes::testbed::Call& call, const nnotes::testbed::Call::Arg& arg) {
    if (arg.value == "set") return false;
    if (call.label == "pathSplit" && arg.name == "path") return false;
    if (arg.name.starts_with('*')) {
        const std::string kind = arg.name.substr(1);
        return kind == "id" || isHandleKind(kind) || (call.label == "pathSplit" && kind == "file");
    }
    return true;
}

}  // namespace

std::vector<std::string> callTable(const std::vector<nnotes::testbed::Call>& calls) {
    HandleNames handles;
    std::vector<std::string> table;
    for (const auto& call : calls) {
        // Skipped before the arguments are read, so these calls neither add a row nor name a
        // handle.
        if (std::find(otherUnitsCalls.begin(), otherUnitsCalls.end(), call.label) !=
            otherUnitsCalls.end()) {
            continue;
        }
        std::string row = call.line();
        if (call.label == "dbPath") {
            table.push_back(row);
            continue;
        }
        for (const auto& arg : call.args) {
            if (!isKept(call, arg)) continue;
            std::string value = arg.value;
            // A written-back handle is registered before it is looked up, so its own row already
            // shows the name, as in *note=note1.
            if (arg.name.starts_with('*') && isHandleKind(arg.name.substr(1))) {
                handles.handedOut(arg.name.substr(1), value);
                value = handles.name(arg.name.substr(1), value);
            } else if (isHandleKind(arg.name)) {
                value = handles.name(arg.name, value);
            }
            row += ' ' + arg.name + '=' + withoutLineNumbers(value);
        }
        table.push_back(row);
    }
    return table;
}

std::vector<std::string> rowsFrom(const std::vector<std::string>& table, const std::string& row) {
    // The whole row must match, arguments included; with no match both iterators are the end.
    return {std::find(table.begin(), table.end(), row), table.end()};
}
