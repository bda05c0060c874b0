// What the parts of the stand-in runtime share: its configuration, its status codes, the
// wrapper that every operation passes through (fault plan and trace), and the hooks by which the
// shutdown check asks the storage side what is still open.
#pragma once

#include "notes_runtime.h"

#include <optional>
#include <string>
#include <vector>

namespace nnotes::detail {

// --- configuration (core) ---------------------------------------------------------------------

struct Config {
    std::string dataDir;    // NNOTES_DATA, canonical; the current directory by default
    std::string tracePath;  // NNOTES_TRACE, empty when unset
    std::string logPath;    // NNOTES_LOG, empty when unset
    bool dataDirUsable = true;  // false when NNOTES_DATA names no directory
};
// Read from the environment on first use and again by nnRuntimeStart.
const Config& config();
void reloadConfig();

// --- status codes and their texts (core) --------------------------------------------------------

namespace status {
inline constexpr nnStatus itemAbsent = nnStatusItemAbsent;
inline constexpr nnStatus designNotFound = nnStatusTryPlainLookup;
inline constexpr nnStatus fileMissing = 0x1101;
inline constexpr nnStatus notADatabase = 0x1102;
inline constexpr nnStatus damaged = 0x1103;
inline constexpr nnStatus unreadable = 0x1104;
inline constexpr nnStatus pathTooLong = 0x1105;
inline constexpr nnStatus readOnly = 0x1106;
inline constexpr nnStatus conflict = 0x1107;
inline constexpr nnStatus busy = 0x1108;
inline constexpr nnStatus badHandle = 0x1109;
inline constexpr nnStatus noteMissing = 0x110A;
inline constexpr nnStatus notAnAgent = 0x110B;
inline constexpr nnStatus writeFailed = 0x110C;
inline constexpr nnStatus badFaultPlan = 0x110D;
inline constexpr nnStatus noMemory = 0x110E;
inline constexpr nnStatus isDirectory = 0x110F;
inline constexpr nnStatus badArgument = 0x1110;
inline constexpr nnStatus noDataDir = 0x1111;
}  // namespace status

// The stand-in's text for a code (status & 0x3FFF), or nullptr for a code it never returns.
const char* statusText(nnStatus code);

// --- the call wrapper (core) ------------------------------------------------------------------
//
// Every operation that returns a status or a number runs its work through failable(), which
// counts the call, answers the plan's value instead when the plan fails it, and traces the
// result:
//
//     return failable<nnStatus>("dbOpen", [&]() -> nnStatus { ... the real work ... });
//
// An operation that cannot be failed (no status or number) calls tracedCall("dbClose") instead.

// Reads NNOTES_FAULTS again unless a test set the plan; status::badFaultPlan when it does not
// parse, names an unknown label or one that cannot be failed (no plan is then in force).
nnStatus reloadFaultPlan();
// Counts this call of label; the plan's value when the plan fails it, else nullopt.
std::optional<long long> injectedFault(const char* label);
// Appends "label result" to the journal and the trace file; returns result.
long long traceResult(const char* label, long long result);
template <typename T>
T traced(const char* label, T result) {
    traceResult(label, static_cast<long long>(result));
    return result;
}
template <typename T, typename Work>
T failable(const char* label, Work&& work) {
    if (auto fault = injectedFault(label)) {
        return traced(label, static_cast<T>(*fault));
    }
    return traced(label, static_cast<T>(work()));
}
// Counts the call and appends "label" alone.
void tracedCall(const char* label);

// --- the log (core) -------------------------------------------------------------------------

// Writes "YYYY-MM-DD HH:MM:SS  text" and one newline to stderr and NNOTES_LOG, and keeps text
// for nnotes::testing::logLines().
void writeLogLine(const std::string& text);

// --- storage hooks (storage) ----------------------------------------------------------------

// One line per database, note, agent or run context still open and per block still locked,
// without the "nnotes: " prefix.
std::vector<std::string> openResourceReport();
// Drops every handle and block after the shutdown check has reported them.
void releaseAllResources();

}  // namespace nnotes::detail
