// The call wrapper: every operation runs through it, so that the fault plan counts and fails,
// and the journal records, each call alike.
//
//     return failable<Op::dbOpen>(state.calls(), args, [&]() -> nnStatus { ... the work ... });
//     plain<Op::dbClose>(state.calls(), args);  // then the work
//
// The operation is named by its enumerator, so a misspelt one does not compile, and its result
// type follows from its kind in opTable, so the work, the plan's value and the seam function's
// return type cannot disagree.
#pragma once

#include "process/call_journal.h"
#include "process/fault_plan.h"
#include "process/operations.h"

#include <string>
#include <type_traits>

namespace nnotes::detail {

// The parts of the process state that every call goes through.
struct Calls {
    FaultPlan& plan;
    CallJournal& journal;
    const std::string& tracePath;
};

// Counts the call; when the plan fails it, answers the plan's value and does nothing else, else
// runs work. Then records the call, with what work added to args, and its result.
template <Op op, typename Work>
ResultOf<op> failable(Calls calls, CallArgs& args, Work&& work) {
    static_assert(info(op).result != ResultKind::none, "this operation cannot fail: use plain()");
    using Result = ResultOf<op>;
    static_assert(std::is_same_v<std::invoke_result_t<Work&>, Result>,
                  "the work must return the operation's own result type");
    const auto fault = calls.plan.onCall(op);
    const Result result = fault ? static_cast<Result>(*fault) : work();
    calls.journal.record(calls.tracePath, op, static_cast<long long>(result), args);
    return result;
}

// Counts and records a call of an operation without a result, before its work: its trace line
// comes before whatever the work writes (the log line, the shutdown report). Never failed.
template <Op op>
void plain(Calls calls, const CallArgs& args) {
    static_assert(info(op).result == ResultKind::none,
                  "this operation has a result: use failable()");
    calls.plan.onPlainCall(op);
    calls.journal.record(calls.tracePath, op, std::nullopt, args);
}

// A resultless call that gives up one handle: counted and recorded as `name`, then the handle is
// dropped from the table that holds it (harmless for a handle the table does not hold).
template <Op op, typename Table>
void dropHandle(Calls calls, const char* name, typename Table::key_type handle, Table& table) {
    CallArgs args;
    args.number(name, handle);
    plain<op>(calls, args);
    table.erase(handle);
}

}  // namespace nnotes::detail
