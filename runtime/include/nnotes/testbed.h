// The stand-in's switches for tests in the same process: a fresh process state, the fault plan,
// the call journal, and what the shutdown check would report. The same plan and journal are
// reachable from outside through NNOTES_FAULTS and NNOTES_TRACE.
#pragma once

#include "nnotes/config.h"
#include "nnotes/types.h"

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nnotes::testbed {

using nnotes::Call;
using nnotes::InjectedThrow;

// The stand-in as a new process has it, whose runtime start takes config (and never the
// environment): no plan (config's is taken up at the next call), an empty journal and log,
// nothing open, every count and the handle counter started again, the default lock wait. From
// here on the journal keeps every call for calls() and journal(); a program's run keeps none.
void reset(const Config& config = {});

// Replaces the plan taken from the settings and restarts the call counts; the syntax is
// NNOTES_FAULTS's. Returns false, and leaves no plan in force, when the text does not parse.
bool setFaultPlan(const std::string& plan);
// Drops any plan and the counts; the settings' plan is taken up again at the next call.
void clearFaultPlan();

// Makes the n-th call from now on (1-based) of the operation with this label throw
// InjectedThrow before it does anything else, once; for the task's handler of exceptions that no
// status can reach. Dropped by clearFaultPlan() and reset(). False for an unknown label or an n
// below 1.
bool throwOnCall(std::string_view label, long long n);

// Every runtime call since the last clear or reset, in call order.
std::vector<Call> calls();
// The same calls as the trace file has them ("dbOpen 0").
std::vector<std::string> journal();
void clearJournal();

// The texts logged through the runtime's log call since the last clear, as the log file has
// them without their time stamps (no line end).
std::vector<std::string> logLines();
void clearLogLines();

// The status lines that exist now, in creation order: name and text. A runtime start leaves
// only the task's default line, named "Task".
std::vector<std::pair<std::string, std::string>> statusLines();

// The lines the shutdown check would print now, without the "nnotes: " prefix; empty when
// nothing is open or locked.
std::vector<std::string> openResources();

// What the file layer under SQLite has seen since the settings were last taken (at the runtime
// start, or the first call after a reset), over every connection of the process, the admin API's
// included: lock cycles (a connection going from no lock on a file to a shared one), writes,
// syncs, truncates and deletes of files, and database pages checked as they were written.
// NNOTES_STATS names a file to which the runtime stop appends the same as one line,
// "locks=N writes=N syncs=N truncates=N deletes=N points=N pages_checked=N".
FileCounts fileCounts();

// How long the runtime waits for a file that another connection holds locked: for the files it
// opens from now on, and at every update.
void setBusyTimeout(std::chrono::milliseconds timeout);

}  // namespace nnotes::testbed
