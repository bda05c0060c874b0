// Recording calls: their arguments turned into text, the journal entry and the trace line; and
// the texts of a recorded call.
#include "process/call_journal.h"

#include "process/config.h"

#include <cstring>
#include <new>

namespace nnotes::detail {

CallArgs& CallArgs::add(const Value& value) {
    // Every operation has fewer arguments than there is room for; one more would be dropped.
    if (count_ < values_.size()) {
        values_[count_++] = value;
    }
    return *this;
}

CallArgs& CallArgs::text(const char* name, const char* text) {
    return add({name, Kind::text, 0, 0, text, text ? std::strlen(text) : 0});
}

CallArgs& CallArgs::bytes(const char* name, const void* data, std::size_t length) {
    return add({name, Kind::bytes, 0, 0, static_cast<const char*>(data), length});
}

CallArgs& CallArgs::pointer(const char* name, const void* pointer) {
    return add({name, Kind::pointer, 0, 0, static_cast<const char*>(pointer), 0});
}

CallArgs& CallArgs::word(const char* name, const char* word) {
    return add({name, Kind::word, 0, 0, word, 0});
}

std::vector<Call::Arg> CallArgs::texts() const {
    std::vector<Call::Arg> out;
    out.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) {
        const Value& v = values_[i];
        std::string text;
        switch (v.kind) {
            case Kind::signedNumber: text = std::to_string(v.signedValue); break;
            case Kind::unsignedNumber: text = std::to_string(v.unsignedValue); break;
            case Kind::text:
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

std::string Call::line() const {
    return result ? label + ' ' + std::to_string(*result) : label;
}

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
