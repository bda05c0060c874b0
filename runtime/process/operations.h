// The stand-in's operations: one enumerator each, with the label the plan and the trace use and
// the kind of result that decides whether, and with which values, the plan may fail it.
#pragma once

#include "notes_runtime.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <type_traits>

namespace nnotes::detail {

// none: the operation returns nothing and cannot be failed.
enum class ResultKind : std::uint8_t { none, status, u16, i32 };

// Every operation as X(label, kind of result). The one list makes the enum and the table, so
// that an enumerator and its label cannot disagree.
// clang-format off
#define NNOTES_OPERATIONS(X)                                                                  \
    X(runtimeStart, status) X(runtimeStop, none) X(argsAdopt, status) X(argsRelease, none)    \
    X(entryRegister, status) X(taskPrologue, status) X(taskEpilogue, status)                  \
    X(moduleHandle, status) X(startupText, i32) X(finalText, i32) X(defaultsQuery, status)    \
    X(defaultsSet, status) X(statusLineCreate, status) X(statusLineDelete, status)            \
    X(statusTextSet, status) X(logMessage, none) X(errorText, u16) X(dbOpen, status)          \
    X(dbClose, none) X(dbMode, status) X(dbPath, status) X(pathSplit, status)                 \
    X(noteOpen, status) X(noteClose, none) X(noteUpdate, status) X(noteSign, status)          \
    X(itemInfo, status) X(itemDelete, status) X(itemAppend, status) X(valueToText, u16)       \
    X(blockLock, none) X(blockUnlock, none) X(designLookupExt, status) X(designLookup, status) \
    X(agentOpen, status) X(agentClose, none) X(agentCreateRunContext, status)                 \
    X(agentDestroyRunContext, none) X(agentRedirectStdout, status) X(agentIsEnabled, i32)
// clang-format on

#define NNOTES_ENUMERATOR(label, kind) label,
enum class Op : std::uint8_t { NNOTES_OPERATIONS(NNOTES_ENUMERATOR) };
#undef NNOTES_ENUMERATOR

struct OpInfo {
    Op op;
    std::string_view label;
    ResultKind result;
};

#define NNOTES_ROW(label, kind) {Op::label, #label, ResultKind::kind},
inline constexpr OpInfo opTable[] = {NNOTES_OPERATIONS(NNOTES_ROW)};
#undef NNOTES_ROW
#undef NNOTES_OPERATIONS

inline constexpr std::size_t opCount = std::size(opTable);

constexpr const OpInfo& info(Op op) {
    return opTable[static_cast<std::size_t>(op)];
}

// The operation with that label, if there is one.
constexpr std::optional<Op> opNamed(std::string_view label) {
    const auto* it = std::find_if(std::begin(opTable), std::end(opTable),
                                  [label](const OpInfo& op) { return op.label == label; });
    return it == std::end(opTable) ? std::nullopt : std::optional<Op>(it->op);
}

// The C++ type an operation returns.
template <Op op, ResultKind kind = info(op).result>
using ResultOf = std::conditional_t<
    kind == ResultKind::none, void,
    std::conditional_t<kind == ResultKind::status, nnStatus,
                       std::conditional_t<kind == ResultKind::u16, std::uint16_t, std::int32_t>>>;

}  // namespace nnotes::detail
