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
