// The call wrapper: every seam operation runs through call<Op>(), which fetches the process
// state, counts the call so that the fault plan can fail it, and records what the call was given,
// what it wrote back and its result. The operation is named by its enumerator, so a misspelt one
// does not compile, and its result type follows from its kind in opTable, so the work, the plan's
// value and the seam function's return type cannot disagree. onDatabase() and onNote() add the
// step that finds what a call names.
#pragma once

#include "nnotes/status.h"
#include "process/operations.h"
#include "process/process_state.h"

#include <memory>
#include <type_traits>

namespace nnotes::detail {

// Runs work(state, args) unless the plan fails the call, which then answers the plan's value and
// does nothing else; work adds to args what it writes back. A call without a result is recorded
// before its work, so that its trace line comes before whatever the work writes (the log line,
// the shutdown report); such a call is never failed.
template <Op op, typename Work>
ResultOf<op> call(CallArgs args, Work&& work) {
    ProcessState& state = processState();
    if constexpr (info(op).result == ResultKind::none) {
        state.countCall(op);
        state.record(op, std::nullopt, args);
        work(state, args);
    } else {
        using Result = ResultOf<op>;
        static_assert(std::is_same_v<std::invoke_result_t<Work&, ProcessState&, CallArgs&>, Result>,
                      "the work must return the operation's own result type");
        const std::optional<long long> fault = state.countCall(op);
        const Result result = fault ? static_cast<Result>(*fault) : work(state, args);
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
        if (!pointersGiven) {
            return status::badArgument;
        }
        const std::shared_ptr<DbFile> held = *file;
        return work(OnDatabase{state, out, held});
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
