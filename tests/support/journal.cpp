#include "support/journal.h"

#include <algorithm>
#include <array>
#include <map>
#include <regex>

namespace {

std::string labelOf(const std::string& line) {
    return line.substr(0, line.find(' '));
}

bool wantedLabel(const std::string& line, const std::vector<std::string>& wanted) {
    return std::find(wanted.begin(), wanted.end(), labelOf(line)) != wanted.end();
}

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
        if (!names.contains(value)) {
            names[value] = kind + std::to_string(names.size() + 1);
        }
    }

    std::string name(const std::string& kind, const std::string& value) const {
        if (value == "0" || value == "null") {
            return value;
        }
        const auto names = byKind.find(kind);
        if (names != byKind.end()) {
            const auto found = names->second.find(value);
            if (found != names->second.end()) {
                return found->second;
            }
        }
        return "?" + value;
    }

private:
    std::map<std::string, std::map<std::string, std::string>> byKind;
};

std::string withoutLineNumbers(const std::string& text) {
    static const std::regex tag(R"((\[[^:\]]+):[0-9]+\])");
    return std::regex_replace(text, tag, "$1:N]");
}

bool isKept(const nnotes::testbed::Call& call, const nnotes::testbed::Call::Arg& arg) {
    if (arg.value == "set") {
        return false;
    }
    if (call.label == "pathSplit" && arg.name == "path") {
        return false;
    }
    if (arg.name.starts_with('*')) {
        const std::string kind = arg.name.substr(1);
        return kind == "id" || isHandleKind(kind) || (call.label == "pathSplit" && kind == "file");
    }
    return true;
}

// The call's row of the table; handles it wrote back are named in `handles` first.
std::string rowOf(const nnotes::testbed::Call& call, HandleNames& handles) {
    std::string row = call.line();
    if (call.label == "dbPath") {
        return row;
    }
    for (const auto& arg : call.args) {
        if (!isKept(call, arg)) {
            continue;
        }
        std::string value = arg.value;
        if (arg.name.starts_with('*') && isHandleKind(arg.name.substr(1))) {
            handles.handedOut(arg.name.substr(1), value);
            value = handles.name(arg.name.substr(1), value);
        } else if (isHandleKind(arg.name)) {
            value = handles.name(arg.name, value);
        }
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
        if (wantedLabel(line, wanted)) {
            out.push_back(line);
        }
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
    return {first, labels.end()};
}

int countOf(const std::vector<std::string>& lines, const std::string& key) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line == key || line.starts_with(key + " ");
    }));
}

std::vector<nnotes::testbed::Call> callsOf(std::string_view label) {
    std::vector<nnotes::testbed::Call> found;
    for (auto& call : nnotes::testbed::calls()) {
        if (call.label == label) {
            found.push_back(std::move(call));
        }
    }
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
    HandleNames handles;
    std::vector<std::string> table;
    for (const auto& call : calls) {
        if (std::find(otherUnitsCalls.begin(), otherUnitsCalls.end(), call.label) ==
            otherUnitsCalls.end()) {
            table.push_back(rowOf(call, handles));
        }
    }
    return table;
}

std::vector<std::string> rowsFrom(const std::vector<std::string>& table, const std::string& row) {
    return {std::find(table.begin(), table.end(), row), table.end()};
}
