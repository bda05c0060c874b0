// Recording calls: the journal entry and the trace line; the arguments of a recorded call turned
// into text.
#include "process/call_journal.h"

#include "process/config.h"

#include <new>

namespace nnotes::detail {

// Returns a copy whose byte arguments hold an offset into bytes in number, since an address would
// go stale when bytes grows or moves. With bytes empty, arguments "ab" and "cde" get places 0 and
// 2.
CallArgs CallArgs::keptIn(std::string& bytes) const {
    CallArgs kept = *this;
    for (std::size_t i = 0; i < count_; ++i) {
        Value& v = kept.values_[i];
        if (v.kind == Kind::bytes && v.data != nullptr) {
            v.number = bytes.size();
            bytes.append(v.data, v.length);
        }
    }
    return kept;
}

// bytes must be the string that keptIn() filled for these arguments, or the offsets name the wrong
// text.
std::vector<Call::Arg> CallArgs::texts(const std::string& bytes) const {
    std::vector<Call::Arg> out;
    out.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) {
        const Value& v = values_[i];
        std::string text;
        switch (v.kind) {
            // The cast brings the sign back: -1 is held as 2^64 - 1.
            case Kind::signedNumber: text = std::to_string(static_cast<long long>(v.number)); break;
            case Kind::unsignedNumber: text = std::to_string(v.number); break;
            // Quoted and one line, whatever a caller passed.
            case Kind::bytes: {
                // A null argument still has place 0, so substr stays in range even when bytes is
                // empty. From here data only tells null from given; the caller's buffer may be
                // gone.
                const std::string_view kept = std::string_view(bytes).substr(v.number, v.length);
                text = v.data ? '"' + visible(kept, "\"\\") + '"' : "null";
                break;
            }
            case Kind::word: text = v.data; break;
        }
        out.push_back({v.name, std::move(text)});
    }
    return out;
}

void CallJournal::record(const std::string& tracePath, Op op, std::optional<long long> result,
                         const CallArgs& args) noexcept {
    try {
        if (!tracePath.empty()) {
            // Traced before the entry is kept, so running out of memory below can leave a trace
            // line without a journal entry.
            trace_.append(tracePath, Call{std::string(info(op).label), result, {}}.line() + '\n');
        }
        Kept call{op, result, {}, {}};
        call.args = args.keptIn(call.bytes);
        kept_.push_back(std::move(call));
    } catch (const std::bad_alloc&) {
    }
}

std::vector<Call> CallJournal::calls() const {
    std::vector<Call> calls;
    for (const Kept& call : kept_) {
        calls.push_back(
            {std::string(info(call.op).label), call.result, call.args.texts(call.bytes)});
    }
    return calls;
}

}  // namespace nnotes::detail
