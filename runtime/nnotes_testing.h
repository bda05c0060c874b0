// The stand-in's switches for tests in the same process: the fault plan, the call journal, and
// what the shutdown check would report. The same plan and journal are reachable from outside
// through NNOTES_FAULTS and NNOTES_TRACE.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace nnotes::testing {

// Replaces the plan taken from NNOTES_FAULTS and restarts the call counts; the syntax is the
// variable's. Returns false, and leaves no plan in force, when the text does not parse.
bool setFaultPlan(const std::string& plan);
void clearFaultPlan();

// One entry per runtime call since the last clear, as the trace file has them ("dbOpen 0").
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

}  // namespace nnotes::testing
