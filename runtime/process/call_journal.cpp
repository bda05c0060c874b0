// Recording calls: their arguments turned into text, the journal entry and the trace line; and
// the texts of a recorded call.
#include "process/call_journal.h"

#include "process/config.h"

#include <new>

namespace nnotes::detail {

std::vector<Call::Arg> CallArgs::texts() const {
    std::vector<Call::Arg> out;
    out.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) {
        const Value& v = values_[i];
        std::string text;
        switch (v.kind) {
            case Kind::signedNumber: text = std::to_string(static_cast<long long>(v.number)); break;
            case Kind::unsignedNumber: text = std::to_string(v.number); break;
            // Quoted and one line, whatever a caller passed.
            case Kind::bytes:
                text = v.data ? '"' + visible({v.data, v.length}, "\"\\") + '"' : "null";
                break;
            case Kind::pointer: text = v.data ? "set" : "null"; break;
            case Kind::word: text = v.data; break;
        }
        out.push_back({v.name, std::move(text)});
    }
    return out;
}

void CallJournal::record(const std::string& tracePath, Op op, std::optional<long long> result,
                         const CallArgs& args) noexcept {
    try {
        Call call{std::string(info(op).label), result, args.texts()};
        std::string line = call.line() + '\n';
        calls_.push_back(std::move(call));
        trace_.append(tracePath, line);
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace nnotes::detail

namespace nnotes {

std::string Call::text() const {
    std::string out = line();
    for (const Arg& a : args) {
        out += ' ' + a.name + '=' + a.value;
    }
    return out;
}

std::optional<std::string> Call::arg(std::string_view name) const {
    for (const Arg& a : args) {
        if (a.name == name) {
            return a.value;
        }
    }
    return std::nullopt;
}

}  // namespace nnotes
