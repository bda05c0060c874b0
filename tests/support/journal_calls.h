// Reading the stand-in's journal of calls with their arguments, for tests that show what the code
// under test passed.
#pragma once

#include "nnotes/testbed.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// The journal's calls of the operation with this label, in call order.
inline std::vector<nnotes::testbed::Call> callsOf(std::string_view label) {
    std::vector<nnotes::testbed::Call> found;
    for (auto& call : nnotes::testbed::calls()) {
        if (call.label == label) {
            found.push_back(std::move(call));
        }
    }
    return found;
}

// The named arguments of a call as "name=value", blank-separated, in the order asked for;
// "name=<none>" for an argument the call does not have.
inline std::string argsOf(const nnotes::testbed::Call& call,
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
