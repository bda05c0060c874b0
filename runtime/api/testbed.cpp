// The test API over the process state.
#include "nnotes/testbed.h"

#include "process/process_state.h"

namespace nnotes::testbed {

using detail::processState;

void reset(const Config& config) {
    detail::resetProcessState(config);
}

bool setFaultPlan(const std::string& plan) {
    return processState().plan.setFromTests(plan);
}

void clearFaultPlan() {
    processState().plan.clearTestPlan();
}

bool throwOnCall(std::string_view label, long long n) {
    const auto op = detail::opNamed(label);
    if (!op || n < 1) return false;
    processState().plan.throwOnCall(*op, n);
    return true;
}

std::string Call::line() const {
    return result ? label + ' ' + std::to_string(*result) : label;
}

std::string Call::text() const {
    std::string out = line();
    for (const Arg& a : args) out += ' ' + a.name + '=' + a.value;
    return out;
}

std::optional<std::string> Call::arg(std::string_view name) const {
    for (const Arg& a : args) {
        if (a.name == name) return a.value;
    }
    return std::nullopt;
}

std::vector<Call> calls() {
    return processState().journal.calls();
}

std::vector<std::string> journal() {
    std::vector<std::string> lines;
    for (const Call& call : processState().journal.calls()) lines.push_back(call.line());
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
    for (const detail::StatusLine& line : processState().task.lines)
        out.emplace_back(line.name, line.text);
    return out;
}

std::vector<std::string> openResources() {
    const detail::ProcessState& state = processState();
    return state.registry.openResources(state.pools);
}

SqlCounts sqlCounts() {
    const detail::SqlCounts& counts = processState().sqlCounts;
    return {counts.prepared, counts.lockCycles};
}

void setBusyTimeout(std::chrono::milliseconds timeout) {
    processState().busyTimeout = timeout;
}

}  // namespace nnotes::testbed
