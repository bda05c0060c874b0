// The stand-in's operations: one enumerator each, with the label the plan and the trace use and
// the kind of result that decides whether, and with which values, the plan may fail it.
#pragma once

#include "notes_runtime.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nnotes::detail {

// In the order of the table below, a few a line.
// clang-format off
enum class Op : std::uint8_t {
    runtimeStart, runtimeStop, argsAdopt, argsRelease, entryRegister, taskPrologue, taskEpilogue,
    moduleHandle, startupText, finalText, defaultsQuery, defaultsSet, statusLineCreate,
    statusLineDelete, statusTextSet, logMessage, errorText, dbOpen, dbClose, dbMode, dbPath,
    pathSplit, noteOpen, noteClose, noteUpdate, noteSign, itemInfo, itemDelete, itemAppend,
    valueToText, blockLock, blockUnlock, designLookupExt, designLookup, agentOpen, agentClose,
    agentCreateRunContext, agentDestroyRunContext, agentRedirectStdout, agentIsEnabled,
    count  // not an operation: the number of them
};
// clang-format on

// none: the operation returns nothing and cannot be failed.
enum class ResultKind : std::uint8_t { none, status, u16, i32 };

struct OpInfo {
    Op op;
    std::string_view label;
    ResultKind result;
};

inline constexpr OpInfo opTable[] = {
    {Op::runtimeStart, "runtimeStart", ResultKind::status},
    {Op::runtimeStop, "runtimeStop", ResultKind::none},
    {Op::argsAdopt, "argsAdopt", ResultKind::status},
    {Op::argsRelease, "argsRelease", ResultKind::none},
    {Op::entryRegister, "entryRegister", ResultKind::status},
    {Op::taskPrologue, "taskPrologue", ResultKind::status},
    {Op::taskEpilogue, "taskEpilogue", ResultKind::status},
    {Op::moduleHandle, "moduleHandle", ResultKind::status},
    {Op::startupText, "startupText", ResultKind::i32},
    {Op::finalText, "finalText", ResultKind::i32},
    {Op::defaultsQuery, "defaultsQuery", ResultKind::status},
    {Op::defaultsSet, "defaultsSet", ResultKind::status},
    {Op::statusLineCreate, "statusLineCreate", ResultKind::status},
    {Op::statusLineDelete, "statusLineDelete", ResultKind::status},
    {Op::statusTextSet, "statusTextSet", ResultKind::status},
    {Op::logMessage, "logMessage", ResultKind::none},
    {Op::errorText, "errorText", ResultKind::u16},
    {Op::dbOpen, "dbOpen", ResultKind::status},
    {Op::dbClose, "dbClose", ResultKind::none},
    {Op::dbMode, "dbMode", ResultKind::status},
    {Op::dbPath, "dbPath", ResultKind::status},
    {Op::pathSplit, "pathSplit", ResultKind::status},
    {Op::noteOpen, "noteOpen", ResultKind::status},
    {Op::noteClose, "noteClose", ResultKind::none},
    {Op::noteUpdate, "noteUpdate", ResultKind::status},
    {Op::noteSign, "noteSign", ResultKind::status},
    {Op::itemInfo, "itemInfo", ResultKind::status},
    {Op::itemDelete, "itemDelete", ResultKind::status},
    {Op::itemAppend, "itemAppend", ResultKind::status},
    {Op::valueToText, "valueToText", ResultKind::u16},
    {Op::blockLock, "blockLock", ResultKind::none},
    {Op::blockUnlock, "blockUnlock", ResultKind::none},
    {Op::designLookupExt, "designLookupExt", ResultKind::status},
    {Op::designLookup, "designLookup", ResultKind::status},
    {Op::agentOpen, "agentOpen", ResultKind::status},
    {Op::agentClose, "agentClose", ResultKind::none},
    {Op::agentCreateRunContext, "agentCreateRunContext", ResultKind::status},
    {Op::agentDestroyRunContext, "agentDestroyRunContext", ResultKind::none},
    {Op::agentRedirectStdout, "agentRedirectStdout", ResultKind::status},
    {Op::agentIsEnabled, "agentIsEnabled", ResultKind::i32},
};

inline constexpr std::size_t opCount = static_cast<std::size_t>(Op::count);

constexpr bool tableFollowsTheEnum() {
    if (std::size(opTable) != opCount) return false;
    for (std::size_t i = 0; i < opCount; ++i) {
        if (opTable[i].op != static_cast<Op>(i)) return false;
    }
    return true;
}
static_assert(tableFollowsTheEnum(), "opTable must hold every Op once, in the enum's order");

constexpr const OpInfo& info(Op op) {
    return opTable[static_cast<std::size_t>(op)];
}

// The operation with that label, if there is one.
constexpr std::optional<Op> opNamed(std::string_view label) {
    for (const OpInfo& op : opTable) {
        if (op.label == label) return op.op;
    }
    return std::nullopt;
}

// The C++ type an operation of each kind returns.
template <ResultKind kind>
struct ResultTypeOf;
template <>
struct ResultTypeOf<ResultKind::status> {
    using type = nnStatus;
};
template <>
struct ResultTypeOf<ResultKind::u16> {
    using type = std::uint16_t;
};
template <>
struct ResultTypeOf<ResultKind::i32> {
    using type = std::int32_t;
};

template <Op op>
using ResultOf = typename ResultTypeOf<info(op).result>::type;

}  // namespace nnotes::detail
