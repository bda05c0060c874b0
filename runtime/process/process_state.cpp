// The one process state and its one reset.
#include "process/process_state.h"

#include <memory>

namespace nnotes::detail {
namespace {

std::unique_ptr<ProcessState>& holder() {
    static std::unique_ptr<ProcessState> state;
    return state;
}

}  // namespace

std::optional<long long> ProcessState::countCall(Op op) {
    if (!plan.loaded()) {
        plan.reload(settings().given.faults);
    }
    return plan.onCall(op);
}

void ProcessState::releaseResources() {
    registry = HandleRegistry{};
    versions = NoteVersions{};
    pools = Pools{};
    args.release();
}

ProcessState& processState() {
    auto& state = holder();
    if (!state) {
        state = std::make_unique<ProcessState>();
    }
    return *state;
}

void resetProcessState(const Config& config) {
    // The old state goes first, so that its files and connections are closed before the new
    // one opens any.
    holder().reset();
    holder() = std::make_unique<ProcessState>(config);
}

}  // namespace nnotes::detail
