// The Kelvo process: the start-up sequence around the runtime, the task launcher, the task main
// that reads the command line, and the action flow that enables, disables or toggles an agent.
#include "kelvo.h"

#include "cNotesAgent.h"
#include "cNotesErr.h"
#include "cOptionParser.h"
#include "commandLine.h"
#include "cpp_db.h"
#include "logText.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>

namespace {

constexpr nnStatus taskFailed = 0xFFFF;
constexpr std::uint16_t requiredDbMode = 1;
constexpr std::uint16_t textBufferSize = 255;  // the buffer holds one byte more, for the NUL

bool isPrinted(nnStatus status) {
    return (status & nnNoPrintBit) == 0;
}

void printStatusText(const char* text) {
    std::printf("\r\n%s\r\n\r\n", text);
    std::fflush(stdout);
}

// Shows the text of a failed start-up and gives the exit code: the start-up lookup's value, unless
// the process would then end as a success (its low byte is the exit status).
int startupFailure(nnStatus status, char* buffer) {
    const int result = nnStartupText(status, buffer, textBufferSize);
    if (isPrinted(status)) {
        printStatusText(buffer);
    }
    return (result & 0xFF) == 0 ? -1 : result;
}

// --- task main ------------------------------------------------------------------------------

// Replaces the line the task was started with by its own; nothing here is worth failing over.
void setUpStatusLine() {
    nnModule module = 0;
    nnStatusLine current = 0;
    nnDefaultsQuery(&module, &current);
    nnStatusLineDelete(current);
    nnStatusLine own = 0;
    nnStatusLineCreate("Kelvo", &own);
    nnDefaultsSet(module, own);
    nnStatusTextSet(own, "Initialising");
}

// The char and the long name share one value; asking both covers either spelling.
std::string optionText(cOptionParser& parser, char optionChar, const char* longName) {
    const char* value = parser.optionValue(optionChar);
    if (value == nullptr) {
        value = parser.optionValue(longName);
    }
    return value != nullptr ? std::string(value) : std::string();
}

// --- action flow ----------------------------------------------------------------------------

// The two texts of an action line. Outside text only ever goes in as an argument, with its
// control characters shown, so that one action is one line; the database part is asked afresh
// each time.
struct ActionNames {
    std::string agent;
    std::string file;
};

ActionNames actionNames(const cNotesAgent& agent, const cNSFDb& db) {
    return {logText(agent.name()), logText(db.fileName())};
}

void logEnabled(const cNotesAgent& agent, const cNSFDb& db) {
    const ActionNames names = actionNames(agent, db);
    nnLogMessage("Kelvo: ... agent '%s' in database '%s' has been enabled\n", 0,
                 names.agent.c_str(), names.file.c_str());
}

void logDisabled(const cNotesAgent& agent, const cNSFDb& db) {
    const ActionNames names = actionNames(agent, db);
    nnLogMessage("Kelvo: ... agent '%s' in database '%s' has been disabled\n", 0,
                 names.agent.c_str(), names.file.c_str());
}

void logNotScheduled(const cNotesAgent& agent, const cNSFDb& db) {
    const ActionNames names = actionNames(agent, db);
    nnLogMessage("Kelvo: ... agent '%s' in database '%s' is not a scheduled agent\n", 0,
                 names.agent.c_str(), names.file.c_str());
}

// Each flag acts on its own, in this order; every action is saved before its line is logged.
// The agent is released on leaving, before the caller closes the database.
void runAgentActions(cOptionParser& parser, cNSFDb& db, const std::string& dbPath,
                     const std::string& agentName) {
    db.open(dbPath.c_str(), requiredDbMode);
    cNotesAgent agent(db.handle(), agentName.c_str());
    if (!agent.isScheduled()) {
        logNotScheduled(agent, db);
        return;
    }
    if (parser.isFlagSet("enable")) {
        agent.enable();
        logEnabled(agent, db);
    }
    if (parser.isFlagSet("disable")) {
        agent.disable();
        logDisabled(agent, db);
    }
    if (parser.isFlagSet("toggle")) {
        if (agent.isEnabled()) {
            agent.disable();
            logDisabled(agent, db);
        } else {
            agent.enable();
            logEnabled(agent, db);
        }
    }
}

nnStatus runTask(int argc, char** argv) {
    setUpStatusLine();

    auto parser = std::make_unique<cOptionParser>();
    declareCommandLine(*parser);
    parser->scanArguments(argc, argv);
    if (!parser->hasArguments()) {
        parser->showUsage();
        return taskFailed;
    }
    if (parser->isFlagSet("help") || parser->isFlagSet('h')) {
        parser->showUsage();
        return 0;
    }

    // Declared in this order so that the name goes before the path once the database is gone.
    const std::string dbPath = optionText(*parser, 'd', "db");
    const std::string agentName = optionText(*parser, 'a', "agent");
    cNSFDb db;
    try {
        runAgentActions(*parser, db, dbPath, agentName);
    } catch (const cNotesErr& err) {
        parser.reset();
        db.close();
        // The message carries the path or the agent name as its context.
        nnLogMessage("Kelvo: Notes Error: %s\n", 0, logText(err.what()).c_str());
        return taskFailed;
    } catch (...) {
        parser.reset();
        db.close();
        // The server's operators search their logs for this line as it has always been spelt:
        // the misspelling stays.
        nnLogMessage("Unexepted Error\n", 0);
        return taskFailed;
    }
    parser.reset();
    db.close();
    return 0;
}

}  // namespace

int processEntry(int argc, char** argv) {
    char buffer[textBufferSize + 1] = "";

    nnStatus status = nnRuntimeStart(argc, argv);
    if (status != 0) {
        return startupFailure(status, buffer);
    }
    status = nnArgsAdopt(argc, argv, &argc, &argv);
    if (status != 0) {
        const int exitCode = startupFailure(status, buffer);
        nnRuntimeStop();
        return exitCode;
    }
    status = nnEntryRegister(processEntry, argc, argv, 0, 0);
    if (status == 0) {
        status = taskLauncher(argc, argv);
        if (status != 0 && isPrinted(status)) {
            // The framing is printed whatever the lookup made of the buffer.
            nnFinalText(status, buffer, textBufferSize);
            printStatusText(buffer);
        }
    }
    nnArgsRelease(argc, argv);
    nnRuntimeStop();
    return status == 0 ? 0 : -1;
}

nnStatus taskLauncher(int argc, char** argv) {
    const nnStatus status = nnTaskPrologue(argc, argv);
    if (status != 0) {
        return status;
    }
    nnModule module = 0;
    nnModuleHandle(&module, 0, 0);
    return nnTaskEpilogue(taskMain(module, argc, argv));
}

// The module argument is unused: the defaults query supplies the module the status line needs.
nnStatus taskMain(nnModule, int argc, char** argv) {
    // Running out of memory before the guarded stretch (the parser, the two texts) ends the task
    // like any other failure, so the frame still releases the arguments and stops the runtime.
    try {
        return runTask(argc, argv);
    } catch (const std::bad_alloc&) {
        nnLogMessage("Unexepted Error\n", 0);  // spelt so on purpose, as above
        return taskFailed;
    }
}
