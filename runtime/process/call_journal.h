// The journal of calls: each call's arguments as the stand-in was given them, what it wrote back
// and its result, kept for tests and traced, one line a call, to NNOTES_TRACE.
#pragma once

#include "nnotes/escape.h"
#include "nnotes/types.h"
#include "process/append_file.h"
#include "process/operations.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace nnotes::detail {

// The named arguments of one call, in order. Gathered without allocating, so that a call never
// fails for its own record; the bytes they point at are copied when the call is recorded, while
// the caller's buffers are still there, and turned into text only when a test asks. A call given
// more arguments than there is room for is recorded as not recordable, never with some of them.
class CallArgs {
public:
    template <typename Number>
    requires std::is_integral_v<Number> CallArgs& number(const char* name, Number value) {
        const Kind kind = std::is_signed_v<Number> ? Kind::signedNumber : Kind::unsignedNumber;
        return add({name, kind, static_cast<unsigned long long>(value), nullptr, 0});
    }
    // length bytes at data, or null.
    CallArgs& bytes(const char* name, const void* data, std::size_t length) {
        return add({name, Kind::bytes, 0, static_cast<const char*>(data), length});
    }
    // A NUL-terminated text, or null.
    CallArgs& text(const char* name, const char* text) {
        return bytes(name, text, text ? std::strlen(text) : 0);
    }
    // A word that says what a value was, such as which argument vector a call was given.
    CallArgs& word(const char* name, const char* word) {
        return add({name, Kind::word, 0, word, 0});
    }
    // A pointer whose target the stand-in does not record: whether it is null.
    CallArgs& pointer(const char* name, const void* pointer) {
        return word(name, pointer ? "set" : "null");
    }
    // Writes value through target, when given, and records it as what the call wrote back.
    template <typename Number>
    void put(const char* name, Number* target, std::type_identity_t<Number> value) {
        if (target != nullptr) {
            *target = value;
            number(name, value);
        }
    }

    // False when the call was given more arguments than there is room for.
    bool recordable() const { return recordable_; }

    // Copies the bytes the arguments point at into these arguments, each one's place there kept
    // instead of its address.
    void keep() {
        for (std::size_t i = 0; i < count_; ++i) {
            Value& v = values_[i];
            if (v.kind == Kind::bytes && v.data != nullptr) {
                v.number = kept_.size();
                kept_.append(v.data, v.length);
            }
        }
    }
    // Each argument, once kept, as name and text (see nnotes::Call); for a call that is not
    // recordable, the one argument "arguments" with the text "not recordable".
    std::vector<Call::Arg> texts() const {
        if (!recordable_) {
            return {{"arguments", "not recordable"}};
        }
        std::vector<Call::Arg> out;
        out.reserve(count_);
        for (std::size_t i = 0; i < count_; ++i) {
            out.push_back({values_[i].name, textOf(values_[i])});
        }
        return out;
    }

private:
    enum class Kind { signedNumber, unsignedNumber, bytes, word };
    struct Value {
        const char* name;
        Kind kind;
        unsigned long long number;  // a signed one as its two's complement; kept bytes' place
        const char* data;
        std::size_t length;
    };

    // One argument's text (see nnotes::Call); bytes quoted and one line, whatever was passed.
    std::string textOf(const Value& v) const {
        switch (v.kind) {
            case Kind::signedNumber: return std::to_string(static_cast<long long>(v.number));
            case Kind::unsignedNumber: return std::to_string(v.number);
            case Kind::word: return v.data;
            case Kind::bytes: break;
        }
        const std::string_view kept = std::string_view(kept_).substr(v.number, v.length);
        return v.data ? '"' + escapedText(kept, Escapes::hex, "\"\\") + '"' : "null";
    }

    // Every operation has fewer arguments, what it writes back included, than there is room for.
    CallArgs& add(const Value& value) {
        if (count_ == values_.size()) {
            recordable_ = false;
        } else {
            values_[count_++] = value;
        }
        return *this;
    }

    std::array<Value, 16> values_{};
    std::size_t count_ = 0;
    bool recordable_ = true;
    std::string kept_;  // the bytes that keep() copied
};

// The calls of a process: traced, one line each, when NNOTES_TRACE names a file, and kept with
// their arguments for the test API once it asks for them (a program's run keeps none).
class CallJournal {
public:
    // From now on every call is kept as well.
    void keepCalls() { keeping_ = true; }

    // Appends "label" or "label result" to the trace file at tracePath, and after it
    // " (arguments not recordable)" for a call that is not, and keeps the call when asked to. A
    // record there is no memory for is dropped: recording never makes the call fail.
    void record(const std::string& tracePath, Op op, std::optional<long long> result,
                const CallArgs& args) noexcept {
        try {
            if (!tracePath.empty()) {
                const std::string line = Call{std::string(info(op).label), result, {}}.line();
                trace_.append(tracePath,
                              line + (args.recordable() ? "" : " (arguments not recordable)") +
                                  '\n');
            }
            if (keeping_) {
                Kept call{op, result, args};
                call.args.keep();
                kept_.push_back(std::move(call));
            }
        } catch (const std::bad_alloc&) {
        }
    }
    std::optional<std::string> openTrace(const std::string& tracePath) {
        return trace_.open(tracePath);
    }

    std::vector<Call> calls() const {
        std::vector<Call> calls;
        for (const Kept& call : kept_) {
            calls.push_back({std::string(info(call.op).label), call.result, call.args.texts()});
        }
        return calls;
    }
    void clear() { kept_.clear(); }

private:
    struct Kept {
        Op op;
        std::optional<long long> result;
        CallArgs args;
    };

    std::vector<Kept> kept_;
    bool keeping_ = false;
    AppendFile trace_{"NNOTES_TRACE"};
};

}  // namespace nnotes::detail
