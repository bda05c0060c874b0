// The one process state and its one reset.
#include "process_state.h"

#include <memory>

namespace nnotes::detail {
namespace {

std::unique_ptr<ProcessState>& holder() {
    static std::unique_ptr<ProcessState> state;
    return state;
}

}  // namespace

Calls ProcessState::calls() {
    if (!plan.loaded()) plan.reload(faultPlanSetting());
    return {plan, journal, config().tracePath};
}

void ProcessState::releaseResources() {
    registry = HandleRegistry{};
    pools.clear();
    args.release();
}

const Config& ProcessState::config() {
    if (!config_) readConfig();
    return *config_;
}

void ProcessState::readConfig() {
    config_ = detail::readConfig();
}

ProcessState& processState() {
    auto& state = holder();
    if (!state) state = std::make_unique<ProcessState>();
    return *state;
}

void resetProcessState() {
    // The old state goes first, so that its files and connections are closed before the new
    // one reads the environment.
    holder().reset();
    holder() = std::make_unique<ProcessState>();
}

}  // namespace nnotes::detail
