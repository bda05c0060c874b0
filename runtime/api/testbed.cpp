// The test API over the process state.
#include "nnotes/testbed.h"

#include "process/operations.h"
#include "process/process_state.h"
#include "storage/file_layer.h"

namespace nnotes::testbed {

using detail::processState;

// The order matters: keepCalls() goes to the journal that processState() gives once the reset is
// done, the one calls() and journal() then read.
void reset(const Config& config) {
    detail::resetProcessState(config);
    processState().journal.keepCalls();
}

bool setFaultPlan(const std::string& plan) {
    return processState().plan.setFromTests(plan);
}

void clearFaultPlan() {
    processState().plan.clearTestPlan();
}

bool throwOnCall(std::string_view label, long long n) {
    const auto op = detail::opNamed(label);
    // An unknown label or a count below 1 is refused before the plan is touched, so a false return
    // leaves it as it was. The smallest n accepted is 1.
    if (!op || n < 1) {
        return false;
    }
    processState().plan.throwOnCall(*op, n);
    return true;
}

std::vector<Call> calls() {
    return processState().journal.calls();
}

std::vector<std::string> journal() {
    std::vector<std::string> lines;
    // Each line is worded anew from its recorded call, in the order calls() gives them, so entry i
    // here describes entry i there.
    for (const Call& call : processState().journal.calls()) {
        lines.push_back(call.line());
    }
    return lines;
}

void clearJournal() {
    processState().journal.clear();
}

std::vector<std::string> logLines() {
    return processState().log.texts();
}

void clearLogLines() {
    processState().log.clearTexts();
}

std::vector<std::pair<std::string, std::string>> statusLines() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const detail::StatusLine& line : processState().lines.lines) {
        // Name first, then text, both copied, so the result stays valid when the status lines
        // change later.
        out.emplace_back(line.name, line.text);
    }
    return out;
}

std::vector<std::string> openResources() {
    const detail::ProcessState& state = processState();
    return state.registry.openResources(state.pools);
}

FileCounts fileCounts() {
    return detail::fileCounts();
}

void setBusyTimeout(std::chrono::milliseconds timeout) {
    processState().busyTimeout = timeout;
}

}  // namespace nnotes::testbed
