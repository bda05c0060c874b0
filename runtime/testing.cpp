// The test API: the fault plan, the journal, the logged texts and the open resources.
#include "nnotes_testing.h"

#include "core_state.h"
#include "internal.h"

namespace nnotes::testing {

bool setFaultPlan(const std::string& plan) {
    return detail::setTestPlan(plan);
}

void clearFaultPlan() {
    detail::clearTestPlan();
}

std::vector<std::string> journal() {
    return detail::journalEntries();
}

void clearJournal() {
    detail::journalEntries().clear();
}

std::vector<std::string> logLines() {
    return detail::loggedTexts();
}

void clearLogLines() {
    detail::loggedTexts().clear();
}

std::vector<std::string> openResources() {
    return detail::openResourceReport();
}

std::vector<std::pair<std::string, std::string>> statusLines() {
    return detail::currentStatusLines();
}

}  // namespace nnotes::testing
