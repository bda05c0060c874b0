// cNotesAgent: finds an agent's design note by name, opens the agent with a redirected run
// context, and reads or rewrites the flag letters that say whether the agent is enabled.
#include "cNotesAgent.h"

#include "cNotesErr.h"
#include "cpp_note.h"

#include <string>

namespace {

constexpr std::uint32_t noteOpenFlags = 2;
constexpr std::uint16_t byTextLength = 0xFFFF;
constexpr std::uint16_t redirectToLog = 2;
constexpr std::uint16_t flagsItemFlags = 5;
constexpr const char* infoItem = "$AssistInfo";
constexpr const char* triggerItem = "$AssistTrigger";
constexpr const char* flagsItem = "$AssistFlags";
constexpr std::uint16_t flagsItemNameLength = 12;
constexpr char enabledFlag = 'E';  // case matters: 'e' is some other flag

// Replaces the note's flag item by one text item holding flags, then signs and saves the note.
// A failed delete or append raises before the save, so the note is never stored without its
// flags nor with the old item beside the new one.
void storeFlags(cNSFNote& note, const std::string& flags) {
    // An absent item is no failure: there is nothing to replace.
    const nnStatus deleted = note.deleteItem(flagsItem, byTextLength);
    check((deleted & nnCodeMask) == nnStatusItemAbsent ? nnStatus{0} : deleted, flagsItem);
    check(nnItemAppend(note.handle(), flagsItemFlags, flagsItem, flagsItemNameLength, nnTypeText,
                       flags.data(), static_cast<std::uint32_t>(flags.size())),
          flagsItem);
    nnNoteSign(note.handle());  // an unsigned note is still worth saving
    note.save(0);
}

}  // namespace

cNotesAgent::cNotesAgent(nnDbHandle db, const char* givenName)
    : dbHandle(db), agentName(givenName) {
    nnStatus status = nnDesignLookupExt(dbHandle, agentName.c_str(), nnClassAgent, 0, &noteId, 0);
    if (status == nnStatusTryPlainLookup) {
        status = NIFFindDesignNote(dbHandle, agentName.c_str(), nnClassAgent, &noteId);
    }
    if (status != 0 || noteId == 0) {
        const std::string context =
            "Can't find Agent Note: " + agentName + " with NIFFindDesignNote";
        raiseError(status, context.c_str());
    }
    // The destructor does not run for a failed construction, so whatever fails in the open
    // (a runtime status or running out of memory) gives back what was already obtained.
    try {
        openAgent();
    } catch (...) {
        releaseHandles();
        throw;
    }
}

cNotesAgent::~cNotesAgent() {
    releaseHandles();
}

void cNotesAgent::releaseHandles() noexcept {
    if (runContext != 0) {
        nnAgentDestroyRunContext(runContext);
        runContext = 0;
    }
    if (agentHandle != 0) {
        nnAgentClose(agentHandle);
        agentHandle = 0;
    }
}

void cNotesAgent::openAgent() {
    {
        // Only an agent's design note carries this item; its value is of no interest.
        const cNSFNote note(dbHandle, noteId, noteOpenFlags);
        const cNSFItem info(note.handle(), infoItem, byTextLength, true);
    }
    check(AgentOpen(dbHandle, noteId, &agentHandle), "AgentOpen");
    check(AgentCreateRunContext(agentHandle, nullptr, 0, &runContext), "AgentCreateRunContext");
    check(AgentRedirectStdout(runContext, redirectToLog), "AgentRedirectStdout");
}

bool cNotesAgent::isScheduled() {
    cNSFNote note(dbHandle, noteId, noteOpenFlags);
    return note.itemText(triggerItem, false) == "1";
}

bool cNotesAgent::isEnabled() {
    checkThat(agentHandle != 0, "Agent handle is null, can not set document context!");
    return nnAgentIsEnabled(agentHandle) == 1;
}

void cNotesAgent::enable() {
    cNSFNote note(dbHandle, noteId, noteOpenFlags);
    std::string flags = note.itemText(flagsItem, false);
    if (flags.find(enabledFlag) == std::string::npos) {
        flags += enabledFlag;
    }
    storeFlags(note, flags);
}

void cNotesAgent::disable() {
    cNSFNote note(dbHandle, noteId, noteOpenFlags);
    std::string flags = note.itemText(flagsItem, false);
    // Every 'E': any one left behind would still mean enabled.
    std::erase(flags, enabledFlag);
    storeFlags(note, flags);
}
