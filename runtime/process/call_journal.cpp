// Recording calls: their arguments turned into text, the journal entry and the trace line.
#include "process/call_journal.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace nnotes::detail {
namespace {

// Quoted, with the quote, the backslash and control bytes escaped, so that an entry's text stays
// one line whatever a caller passed.
std::string quoted(const char* data, std::size_t length) {
    std::string out = "\"";
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + '"';
}

}  // namespace

CallArgs& CallArgs::add(const Value& value) {
    // Every operation has fewer arguments than there is room for; one more would be dropped.
    if (count_ < values_.size()) values_[count_++] = value;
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

std::vector<testbed::Call::Arg> CallArgs::texts() const {
    std::vector<testbed::Call::Arg> out;
    out.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) {
        const Value& v = values_[i];
        std::string text;
        switch (v.kind) {
            case Kind::signedNumber: text = std::to_string(v.signedValue); break;
            case Kind::unsignedNumber: text = std::to_string(v.unsignedValue); break;
            case Kind::text:
            case Kind::bytes: text = v.data ? quoted(v.data, v.length) : "null"; break;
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
        testbed::Call call{std::string(info(op).label), result, args.texts()};
        std::string line = call.line() + '\n';
        calls_.push_back(std::move(call));
        trace_.append(tracePath, line);
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace nnotes::detail
