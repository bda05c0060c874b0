// The call wrapper that every seam operation runs through, and onDatabase() and onNote(), which
// first find what the call names. An operation's result type follows from its kind in opTable, so
// the work, the plan's value and the seam function's return type cannot disagree.
#pragma once

#include "nnotes/status.h"
#include "process/operations.h"
#include "process/process_state.h"

#include <memory>
#include <new>
#include <type_traits>

namespace nnotes::detail {

// Counts the call and runs work(state, args) unless the plan fails it, which then answers the
// plan's value and does nothing else; work adds to args what it writes back. The call is recorded
// with its result; one without a result before its work, so that its trace line comes before
// whatever the work writes (the log line, the shutdown report).
//
// No std::bad_alloc leaves a seam call: work that runs out of memory answers the no-memory status,
// or for a number 0 (nothing written, not enabled), or for a call without a result does nothing
// more. What the test API throws (InjectedThrow) still reaches the caller.
template <Op op, typename Work>
ResultOf<op> call(CallArgs args, Work&& work) {
    ProcessState& state = processState();
    if constexpr (info(op).result == ResultKind::none) {
        state.countCall(op);
        state.record(op, std::nullopt, args);
        try {
            work(state, args);
        } catch (const std::bad_alloc&) {
        }
    } else {
        using Result = ResultOf<op>;
        static_assert(std::is_same_v<std::invoke_result_t<Work&, ProcessState&, CallArgs&>, Result>,
                      "the work must return the operation's own result type");
        const std::optional<long long> fault = state.countCall(op);
        Result result = 0;
        if (fault) {
            result = static_cast<Result>(*fault);
        } else {
            try {
                result = work(state, args);
            } catch (const std::bad_alloc&) {
                result = info(op).result == ResultKind::status ? status::noMemory : 0;
            }
        }
        state.record(op, static_cast<long long>(result), args);
        return result;
    }
}

// What a call on an open database or note works with: the process state, the call's arguments
// (to add what it writes back), and what the handle names.
struct OnDatabase {
    ProcessState& state;
    CallArgs& args;
    const std::shared_ptr<DbFile>& file;
};
struct OnNote {
    ProcessState& state;
    CallArgs& args;
    OpenNote& note;
};

// A call on the database that db names, run as work(OnDatabase): refused with badHandle when db
// names none, then with badArgument when a pointer it needs is null (pointersGiven false).
template <Op op, typename Work>
nnStatus onDatabase(nnDbHandle db, bool pointersGiven, CallArgs args, Work&& work) {
    return call<op>(args, [&](ProcessState& state, CallArgs& out) -> nnStatus {
        const std::shared_ptr<DbFile>* file = state.registry.databases.find(db);
        if (file == nullptr) {
            return status::badHandle;
        }
        return pointersGiven ? work(OnDatabase{state, out, *file}) : status::badArgument;
    });
}

// A call on the open note that note names, run as work(OnNote): refused with badHandle when note
// names none.
template <Op op, typename Work>
nnStatus onNote(nnNoteHandle note, CallArgs args, Work&& work) {
    return call<op>(args, [&](ProcessState& state, CallArgs& out) -> nnStatus {
        OpenNote* open = state.registry.notes.find(note);
        return open == nullptr ? status::badHandle : work(OnNote{state, out, *open});
    });
}

}  // namespace nnotes::detail
