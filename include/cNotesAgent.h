// cNotesAgent: one agent of an open database for the length of a run: finds its design note by
// name, opens it, and reads and changes its scheduled and enabled state.
#pragma once

#include "notes_runtime.h"

#include <string>

class cNotesAgent {
public:
    // Borrows db, which must stay open for the object's life. Raises cNotesErr on failure.
    cNotesAgent(nnDbHandle db, const char* agentName);
    ~cNotesAgent();
    cNotesAgent(const cNotesAgent&) = delete;
    cNotesAgent& operator=(const cNotesAgent&) = delete;

    const std::string& name() const { return agentName; }

    bool isScheduled();
    bool isEnabled();
    void enable();
    void disable();

private:
    void openAgent();
    // Gives up the run context, then the agent; safe to call on a half-opened agent.
    void releaseHandles() noexcept;

    nnDbHandle dbHandle;
    nnNoteId noteId = 0;
    nnRunContext runContext = 0;
    nnAgentHandle agentHandle = 0;
    std::string agentName;
};
