// Every seam call when memory runs out: each allocation it makes is failed in turn, and the call
// answers the no-memory status, or 0 for a number, or does nothing more, and never throws; a start
// that runs out fails with its text.
#include "nnotes/admin.h"
#include "nnotes/status.h"
#include "nnotes/testbed.h"
#include "notes_runtime.h"
#include "support/failing_allocator.h"
#include "support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using nnotes::status::noMemory;

// What each case works on, opened afresh before each failed allocation and closed after it.
struct Open {
    nnDbHandle db = 0;
    nnNoteId id = 0;
    nnNoteHandle note = 0;
    nnAgentHandle agent = 0;
    nnRunContext context = 0;
    nnPoolHandle pool = 0;     // of the note's flags item
    nnDbHandle another = 0;    // what a case opened itself
    nnStatusLine line = 0;     // a status line of the task's
    char path[256] = "";       // the database's canonical path
    std::int64_t version = 0;  // of the agent's note as stored before the call
};

struct SeamCase {
    const char* label;
    long long success;  // what the call answers when nothing fails
    std::function<long long(Open&)> call;
    // Whether what the call left agrees with its answer; nothing to check for most.
    std::function<bool(const Open&, long long)> agrees = [](const Open&, long long) {
        return true;
    };
};

// The agent's flags hold an 'E', so that the enabled query's 1 shows apart from its 0.
class SeamOutOfMemory : public RuntimeTest {
protected:
    SeamOutOfMemory()
        : RuntimeTest(
              {.start = true, .db = "agents.db", .agents = {{.name = "Nightly", .flags = "E"}}}) {}

    Open openAll() const {
        Open o;
        EXPECT_EQ(nnDbOpen(db.c_str(), &o.db), 0);
        EXPECT_EQ(nnDesignLookupExt(o.db, "Nightly", nnClassAgent, 0, &o.id, 0), 0);
        EXPECT_EQ(nnNoteOpen(o.db, o.id, 0, &o.note), 0);
        EXPECT_EQ(AgentOpen(o.db, o.id, &o.agent), 0);
        EXPECT_EQ(AgentCreateRunContext(o.agent, nullptr, 0, &o.context), 0);
        nnBlockRef item{};
        EXPECT_EQ(nnItemInfo(o.note, "$AssistFlags", 12, &item, nullptr, nullptr, nullptr), 0);
        o.pool = item.pool;
        EXPECT_EQ(nnStatusLineCreate("Kelvo", &o.line), 0);
        EXPECT_EQ(nnDbPath(o.db, o.path, nullptr), 0);
        o.version = nnotes::admin::noteInfo(db, "Nightly").version;
        return o;
    }
    static void closeAll(const Open& o) {
        nnBlockUnlock(o.pool);
        nnStatusLineDelete(o.line);
        nnAgentDestroyRunContext(o.context);
        nnAgentClose(o.agent);
        nnNoteClose(o.note);
        nnDbClose(o.another);
        nnDbClose(o.db);
    }
};

long long asStatus(nnStatus status) {
    return status;
}

TEST_F(SeamOutOfMemory, EveryCallAnswersForAFailedAllocation) {
    static char arg0[] = "kelvo";
    static char* argv[] = {arg0, nullptr};
    // A text value: its type word, then a text too long to be kept without allocating.
    const std::string value = std::string("\x00\x05", 2) + std::string(40, 't');
    const std::string flagsText = "$AssistFlags";
    const std::string longText(100, 'x');
    const std::vector<SeamCase> cases = {
        {"argsAdopt", 0,
         [](Open&) {
             int argc = 0;
             char** adopted = nullptr;
             return asStatus(nnArgsAdopt(1, argv, &argc, &adopted));
         }},
        {"argsRelease", 0, [](Open&) { return nnArgsRelease(1, argv), 0LL; }},
        {"entryRegister", 0,
         [](Open&) {
             return asStatus(nnEntryRegister([](int, char**) { return 0; }, 1, argv, 0, 0));
         }},
        {"taskPrologue", 0, [](Open&) { return asStatus(nnTaskPrologue(1, argv)); }},
        {"taskEpilogue", 0, [](Open&) { return asStatus(nnTaskEpilogue(0)); }},
        {"moduleHandle", 0,
         [](Open&) {
             nnModule module = 0;
             return asStatus(nnModuleHandle(&module, 0, 0));
         }},
        {"startupText", 13,
         [](Open&) {
             char text[256];
             return static_cast<long long>(nnStartupText(noMemory, text, 255));
         }},
        {"finalText", 13,
         [](Open&) {
             char text[256];
             return static_cast<long long>(nnFinalText(noMemory, text, 255));
         }},
        {"errorText", 13,
         [](Open&) {
             char text[256];
             return static_cast<long long>(nnErrorText(0, noMemory, text, sizeof text));
         }},
        {"defaultsQuery", 0,
         [](Open&) {
             nnModule module = 0;
             nnStatusLine line = 0;
             return asStatus(nnDefaultsQuery(&module, &line));
         }},
        {"defaultsSet", 0, [](Open& o) { return asStatus(nnDefaultsSet(1, o.line)); }},
        {"statusLineCreate", 0,
         [](Open&) {
             nnStatusLine line = 0;
             const nnStatus status = nnStatusLineCreate("A status line with a long name", &line);
             nnStatusLineDelete(line);
             return asStatus(status);
         }},
        {"statusLineDelete", 0, [](Open& o) { return asStatus(nnStatusLineDelete(o.line)); }},
        {"statusTextSet", 0,
         [](Open& o) {
             return asStatus(nnStatusTextSet(o.line, "Initialising the whole region's agents"));
         }},
        {"logMessage", 0,
         [](Open&) {
             return nnLogMessage("Kelvo: %s\n", 0, "a line long enough to allocate"), 0LL;
         }},
        {"dbOpen", 0, [this](Open& o) { return asStatus(nnDbOpen(db.c_str(), &o.another)); }},
        {"dbClose", 0, [](Open& o) { return nnDbClose(o.db), 0LL; }},
        {"dbMode", 0,
         [](Open& o) {
             std::uint16_t mode = 0;
             return asStatus(nnDbMode(o.db, &mode));
         }},
        {"dbPath", 0,
         [](Open& o) {
             char path[256];
             return asStatus(nnDbPath(o.db, path, nullptr));
         }},
        {"pathSplit", 0,
         [](Open& o) {
             char file[256];
             return asStatus(nnPathSplit(o.path, nullptr, nullptr, file));
         }},
        {"noteOpen", 0,
         [](Open& o) {
             nnNoteHandle note = 0;
             const nnStatus status = nnNoteOpen(o.db, o.id, 0, &note);
             nnNoteClose(note);
             return asStatus(status);
         }},
        {"noteClose", 0, [](Open& o) { return nnNoteClose(o.note), 0LL; }},
        // A save answered as failed was not stored, and one answered as stored was.
        {"noteUpdate", 0, [](Open& o) { return asStatus(nnNoteUpdate(o.note, 0)); },
         [this](const Open& o, long long result) {
             return nnotes::admin::noteInfo(db, "Nightly").version == o.version + (result == 0);
         }},
        {"noteSign", 0, [](Open& o) { return asStatus(nnNoteSign(o.note)); }},
        {"itemInfo", 0,
         [&](Open& o) {
             std::uint16_t type = 0;
             return asStatus(
                 nnItemInfo(o.note, "$AssistTrigger", 14, nullptr, &type, nullptr, nullptr));
         }},
        {"itemDelete", 0,
         [&](Open& o) { return asStatus(nnItemDelete(o.note, flagsText.data(), 12)); }},
        {"itemAppend", 0,
         [&](Open& o) {
             return asStatus(nnItemAppend(o.note, 0, "A long item name of its own", 27, nnTypeText,
                                          longText.data(), 100));
         }},
        {"valueToText", 40,
         [&](Open&) {
             char text[64];
             return static_cast<long long>(
                 nnValueToText(nnTypeText, value.data(), 42, ';', 0, 0, text, sizeof text));
         }},
        {"blockLock", 0, [](Open& o) { return nnBlockLock(o.pool) == nullptr ? 1LL : 0LL; }},
        {"blockUnlock", 0, [](Open& o) { return nnBlockUnlock(o.pool), 0LL; }},
        {"designLookupExt", 0,
         [](Open& o) {
             nnNoteId id = 0;
             return asStatus(nnDesignLookupExt(o.db, "Nightly", nnClassAgent, 0, &id, 0));
         }},
        {"designLookup", 0,
         [](Open& o) {
             nnNoteId id = 0;
             return asStatus(NIFFindDesignNote(o.db, "NIGHTLY", nnClassAgent, &id));
         }},
        {"agentOpen", 0,
         [](Open& o) {
             nnAgentHandle agent = 0;
             const nnStatus status = AgentOpen(o.db, o.id, &agent);
             nnAgentClose(agent);
             return asStatus(status);
         }},
        {"agentClose", 0, [](Open& o) { return nnAgentClose(o.agent), 0LL; }},
        {"agentCreateRunContext", 0,
         [](Open& o) {
             nnRunContext context = 0;
             const nnStatus status = AgentCreateRunContext(o.agent, nullptr, 0, &context);
             nnAgentDestroyRunContext(context);
             return asStatus(status);
         }},
        {"agentDestroyRunContext", 0,
         [](Open& o) { return nnAgentDestroyRunContext(o.context), 0LL; }},
        {"agentRedirectStdout", 0,
         [](Open& o) { return asStatus(AgentRedirectStdout(o.context, 1)); }},
        {"agentIsEnabled", 1,
         [](Open& o) { return static_cast<long long>(nnAgentIsEnabled(o.agent)); }},
        // The stop releases everything, though its report of what was left open is lost.
        {"runtimeStop", 0, [](Open&) { return nnRuntimeStop(), 0LL; },
         [](const Open&, long long) { return nnotes::testbed::openResources().empty(); }},
    };
    for (const SeamCase& c : cases) {
        SCOPED_TRACE(c.label);
        // What a call answers when it runs out of memory: the status, or a number of 0; a call
        // without a result answers 0 here either way.
        const long long outOfMemory = c.success == 0 ? noMemory : 0;
        for (long k = 0;; ++k) {
            ASSERT_LT(k, 10000) << "the call never completed";
            Open open = openAll();
            failAllocationAfter(k);
            long long result = -1;
            EXPECT_NO_THROW(result = c.call(open)) << "allocation " << k;
            const bool fired = !allocationFailurePending();
            failAllocationAfter(-1);
            EXPECT_TRUE(c.agrees(open, result)) << "allocation " << k;
            closeAll(open);
            if (!fired) {
                EXPECT_EQ(result, c.success);
                break;
            }
            EXPECT_TRUE(result == c.success || result == outOfMemory)
                << "allocation " << k << ": " << result;
        }
        EXPECT_EQ(nnotes::testbed::openResources(), std::vector<std::string>{});
        ASSERT_EQ(nnRuntimeStart(0, nullptr), 0);
    }
}

// Each allocation of the start failed in turn: the start answers no memory and leaves no log or
// stats file behind, and the start-up text that follows comes whole though its own allocations
// fail too. (A heap with nothing left at all, where not even an exception can be made, is the
// sweep of address-space limits' to show: failing one allocation here cannot make one.)
TEST_F(SeamOutOfMemory, EveryFailedAllocationOfTheStartAnswersAndItsTextComes) {
    nnRuntimeStop();
    const nnotes::Config config =
        settings({.trace = dir.file("trace"), .log = dir.file("log"), .stats = dir.file("stats")});
    for (long k = 0;; ++k) {
        ASSERT_LT(k, 10000) << "the start never completed";
        nnotes::testbed::reset(config);
        failAllocationAfter(k);
        nnStatus status = 0;
        EXPECT_NO_THROW(status = nnRuntimeStart(0, nullptr)) << "allocation " << k;
        const bool fired = !allocationFailurePending();
        failAllocationAfter(-1);
        if (!fired) {
            EXPECT_EQ(status, 0);
            break;
        }
        if (status == 0) {
            continue;  // the allocation that failed was a record's, which is dropped
        }
        EXPECT_EQ(status, noMemory) << "allocation " << k;
        EXPECT_FALSE(std::filesystem::exists(dir.file("log"))) << "allocation " << k;
        EXPECT_FALSE(std::filesystem::exists(dir.file("stats"))) << "allocation " << k;
        for (long lookup = 0; lookup < 4; ++lookup) {
            char text[256] = "";
            failAllocationAfter(lookup);
            const int length = nnStartupText(noMemory, text, 255);
            failAllocationAfter(-1);
            EXPECT_STREQ(text, "Out of memory") << "allocation " << k << ", then " << lookup;
            EXPECT_EQ(length, static_cast<int>(std::strlen(text)));
        }
    }
}

}  // namespace
