// The seam's memory blocks: lock gives a pool's address, unlock releases it.
#include "notes_runtime.h"

#include "process/call.h"
#include "process/process_state.h"

using namespace nnotes::detail;

void* nnBlockLock(nnPoolHandle pool) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("pool", pool);
    plain<Op::blockLock>(state.calls(), args);
    return state.pools.lock(pool);
}

void nnBlockUnlock(nnPoolHandle pool) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("pool", pool);
    plain<Op::blockUnlock>(state.calls(), args);
    state.pools.unlock(pool);
}
