// Design lookups, agents and run contexts, the enabled query, and the accounting of handles.
#include "support/runtime_fixture.h"
#include "support/sql_rows.h"
#include "support/run_process.h"

#include "nnotes/status.h"

#include <filesystem>

using namespace nnotes;
namespace status = nnotes::status;

namespace {

class AgentsTest : public RuntimeTest {
protected:
    // Other and Later have the same alias in different case, so a lookup of "shared" has two
    // candidates and must choose. The first agent has a title and two aliases, which lets the
    // lookups be tried on each kind of name.
    AgentsTest()
        : RuntimeTest({.db = "sample.db",
                       .agents = {{.name = "Nightly Report|nightly|NR"},
                                  {.name = "Other|shared"},
                                  {.name = "Later|SHARED"}}}) {}

    // The base set-up has to come first, as the ids and the open handle build on it. TearDown goes
    // the other way round and closes the handle before the base cleans up.
    void SetUp() override {
        RuntimeTest::SetUp();
        nightly = agentIds[0];
        other = agentIds[1];
        // The document's subject equals the first agent's title, so code that takes a document for
        // an agent would show up in the lookup and open tests.
        document = admin::addDocument(db, {{"Subject", nnTypeText, "Nightly Report"}});
        handle = openDb(db);
    }
    void TearDown() override {
        nnDbClose(handle);
        RuntimeTest::TearDown();
    }

    nnNoteId nightly = 0;
    nnNoteId other = 0;
    nnNoteId document = 0;
    nnDbHandle handle = 0;
};

TEST_F(AgentsTest, ExtendedLookupMatchesTheTitleExactlyAndThePlainOneAnyNameInAnyCase) {
    struct Case {
        const char* name;
        std::uint16_t noteClass;
        nnNoteId extended;  // 0: status 1028
        nnNoteId plain;
    };
    // The names of an agent are the parts between the bars. "nr" is the third part, so the plain
    // lookup finds it while the extended one, which knows the title only, answers 1028. The whole
    // stored string and the mere beginning "Night" match in neither.
    const std::vector<Case> cases = {
        {"Nightly Report", 512, nightly, nightly},
        {"nightly report", 512, 0, nightly},
        {"nightly", 512, 0, nightly},
        {"nr", 512, 0, nightly},
        {"Nightly", 512, 0, nightly},
        {"Nightly Report|nightly|NR", 512, 0, 0},
        {"Night", 512, 0, 0},
        {"shared", 512, 0, other},  // the lowest note id among several
        {"Nightly Report", 1, 0, 0},
        {"", 512, 0, 0},
    };
    for (const Case& c : cases) {
        nnNoteId id = 0;
        EXPECT_EQ(nnDesignLookupExt(handle, c.name, c.noteClass, 0, &id, 0),
                  c.extended != 0 ? 0 : status::designNotFound)
            << c.name;
        EXPECT_EQ(id, c.extended) << c.name;
        // Cleared again so that an id found by the extended lookup cannot pass for a result of the
        // plain one. A lookup that fails has to leave 0 here.
        id = 0;
        EXPECT_EQ(NIFFindDesignNote(handle, c.name, c.noteClass, &id),
                  c.plain != 0 ? 0 : status::designNotFound)
            << c.name;
        EXPECT_EQ(id, c.plain) << c.name;
    }
    nnNoteId id = 0;
    // The agent Other exists, so the handle, which was not given out, is the only reason for this
    // call to fail.
    EXPECT_EQ(NIFFindDesignNote(handle + 1000, "Other", 512, &id), status::badHandle);
}

TEST_F(AgentsTest, AgentOpenNeedsAnAgentNote) {
    // Starts at a value other than 0, so that the check below shows a failed open clearing the
    // handle rather than leaving it untouched.
    nnAgentHandle agent = 5;
    EXPECT_EQ(AgentOpen(handle, document, &agent), status::notAnAgent);
    EXPECT_EQ(AgentOpen(handle, 999, &agent), status::noteMissing);
    EXPECT_EQ(agent, 0U);
    EXPECT_EQ(AgentOpen(handle + 1000, nightly, &agent), status::badHandle);
}

TEST_F(AgentsTest, EnabledQueryReadsTheStoredFlagsAtEachCall) {
    nnAgentHandle agent = 0;
    ASSERT_EQ(AgentOpen(handle, nightly, &agent), 0);
    // Only a capital 'E' enables, anywhere in the text or in an entry of a list, so "AEB" gives 1
    // and "e" gives 0. The third item is named in other case and still replaces the same flags
    // item.
    const std::vector<std::pair<admin::Item, std::int32_t>> stored = {
        {{"$AssistFlags", nnTypeText, "AEB"}, 1},
        {{"$AssistFlags", nnTypeText, "e"}, 0},
        {{"$ASSISTFLAGS", admin::typeTextList, std::string("A\0E", 3)}, 1},
        {{"$AssistFlags", nnTypeText, ""}, 0},
    };
    // The agent is opened once, before the loop, and the flags are changed behind its handle.
    // Flags remembered from the open would give wrong answers here.
    for (const auto& [item, enabled] : stored) {
        admin::setItem(db, "Nightly Report", item);
        EXPECT_EQ(nnAgentIsEnabled(agent), enabled) << item.data;
    }
    admin::deleteItem(db, "Nightly Report", "$AssistFlags");
    EXPECT_EQ(nnAgentIsEnabled(agent), 0);
    nnAgentClose(agent);
    // A closed handle answers 0 just as a disabled agent does, so a caller cannot tell the two
    // apart by the result.
    EXPECT_EQ(nnAgentIsEnabled(agent), 0);
}

// Another tool stored a second flags item and a second trigger (the names compare ignoring
// case), each unlike the first of its name: the later flags hold an 'E'. Every reader takes the
// first. A toggle as the task makes it: the enabled query, the first flags item read, the item
// deleted and appended again, the note signed and saved. Afterwards every reader sees the one
// appended item.
TEST_F(AgentsTest, AToggleOfANoteWithTwoFlagsItemsLeavesOneThatEveryReaderAgreesOn) {
    const nnNoteId twice = addAgent("Twice", "AB");
    const std::string id = std::to_string(twice);
    // The rows go in by SQL because setItem replaces the first item of a name and so could not add
    // a second one. They sort after the agent's own three items, which keeps "AB" and trigger "1"
    // the first of their names.
    ASSERT_EQ(sql_rows::runSql(db, "INSERT INTO items VALUES (" + id +
                                       ", 3, '$ASSISTFLAGS', 0, 1280, 'XYE'), (" + id +
                                       ", 4, 'Keep', 0, 1280, 'kept'), (" + id +
                                       ", 5, '$assisttrigger', 0, 1280, '0')"),
              "");
    const admin::AgentRow listed = rowOf("Twice");
    EXPECT_EQ(listed.trigger, "1");
    EXPECT_EQ(listed.flags, "AB");
    EXPECT_FALSE(listed.enabled);
    nnAgentHandle agent = 0;
    ASSERT_EQ(AgentOpen(handle, twice, &agent), 0);
    ASSERT_EQ(nnAgentIsEnabled(agent), 0);
    nnNoteHandle note = 0;
    ASSERT_EQ(nnNoteOpen(handle, twice, 2, &note), 0);
    nnBlockRef item{}, value{};
    std::uint16_t type = 0;
    std::uint32_t length = 0;
    ASSERT_EQ(nnItemInfo(note, "$AssistFlags", 12, &item, &type, &value, &length), 0);
    ASSERT_EQ(length, 4U);  // "AB" after the type word: the first of the two
    // One delete must remove both flags items. Had it taken only the first, the next query would
    // find "XYE" instead of answering that the item is absent.
    EXPECT_EQ(nnItemDelete(note, "$AssistFlags", 12), 0);
    EXPECT_EQ(nnItemInfo(note, "$AssistFlags", 12, &item, &type, &value, &length),
              status::itemAbsent);
    // The lengths are passed separately and count bytes: 12 for the name, 3 for the text. The
    // stored note gets the new item with the update below, before the enabled query is asked
    // again.
    ASSERT_EQ(nnItemAppend(note, 5, "$AssistFlags", 12, nnTypeText, "ABE", 3), 0);
    nnNoteSign(note);
    ASSERT_EQ(nnNoteUpdate(note, 0), 0);
    nnNoteClose(note);

    EXPECT_EQ(nnAgentIsEnabled(agent), 1);
    nnAgentClose(agent);
    std::vector<std::string> names;
    for (const auto& stored : admin::items(db, "Twice")) {
        names.push_back(stored.name + "=" + stored.data);
    }
    // The appended flags item comes last, and both old ones are gone. The second trigger stays,
    // since only the flags were touched, and the listing still shows the first trigger, "1".
    EXPECT_EQ(names, (std::vector<std::string>{"$AssistTrigger=1", "$AssistInfo=", "Keep=kept",
                                               "$assisttrigger=0", "$AssistFlags=ABE"}));
    const auto rows = admin::agents(db);
    ASSERT_EQ(rows.back().name, "Twice");
    EXPECT_EQ(rows.back().trigger, "1");
    EXPECT_EQ(rows.back().flags, "ABE");
    EXPECT_TRUE(rows.back().enabled);
}

// The admin API's delete takes every item of the name too, as notesdb set-item --delete does.
TEST_F(AgentsTest, AdminDeleteRemovesEveryItemOfTheName) {
    const nnNoteId twice = addAgent("Twice", "AB");
    ASSERT_EQ(sql_rows::runSql(db, "INSERT INTO items VALUES (" + std::to_string(twice) +
                                       ", 3, '$ASSISTFLAGS', 0, 1280, 'E')"),
              "");
    // The second item holds an 'E', so if it were left behind the agent would turn from disabled
    // to enabled by a delete of its flags.
    admin::deleteItem(db, "Twice", "$AssistFlags");
    std::vector<std::string> names;
    for (const auto& stored : admin::items(db, "Twice")) {
        names.push_back(stored.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"$AssistTrigger", "$AssistInfo"}));
    EXPECT_FALSE(admin::agents(db).back().enabled);
}

TEST_F(AgentsTest, RunContextsAndStaleHandles) {
    nnAgentHandle agent = 0;
    ASSERT_EQ(AgentOpen(handle, nightly, &agent), 0);
    nnRunContext context = 0;
    ASSERT_EQ(AgentCreateRunContext(agent, nullptr, 0, &context), 0);
    EXPECT_EQ(AgentRedirectStdout(context, 2), 0);
    // The context is destroyed while its agent is still open, so the refusal that follows comes
    // from the context's own handle and not from a closed agent.
    nnAgentDestroyRunContext(context);
    EXPECT_EQ(AgentRedirectStdout(context, 2), status::badHandle);
    nnAgentClose(agent);
    EXPECT_EQ(AgentCreateRunContext(agent, nullptr, 0, &context), status::badHandle);
    nnAgentClose(agent);  // a second close is harmless
    // This number was not given out as a context. The call returns no status, so the test only
    // asks that it comes back without harm.
    nnAgentDestroyRunContext(12345);
}

TEST_F(AgentsTest, TheShutdownReportNamesWhatIsStillOpen) {
    nnAgentHandle agent = 0;
    nnRunContext context = 0;
    nnNoteHandle note = 0;
    nnBlockRef item{}, block{};
    std::uint16_t type = 0;
    std::uint32_t size = 0;
    ASSERT_EQ(AgentOpen(handle, nightly, &agent), 0);
    ASSERT_EQ(AgentCreateRunContext(agent, nullptr, 0, &context), 0);
    ASSERT_EQ(nnNoteOpen(handle, nightly, 2, &note), 0);
    ASSERT_EQ(nnItemInfo(note, "$AssistInfo", 11, &item, &type, &block, &size), 0);
    // The lock is left in place on purpose: the held block is the fifth thing the report has to
    // name, after the database, note, agent and run context.
    ASSERT_NE(nnBlockLock(item.pool), nullptr);

    const std::string file = "sample.db";  // named inside the data directory
    const std::string note1 = "note " + std::to_string(nightly);
    // Collected before the stop, which empties the list. The lines are grouped by kind and not by
    // time of opening: the note comes second although the agent and the context were opened before
    // it.
    const auto lines = nnotes::testbed::openResources();
    ASSERT_EQ(lines.size(), 5U);
    EXPECT_EQ(lines[0], "database " + file + " still open");
    EXPECT_EQ(lines[1], note1 + " of " + file + " still open");
    EXPECT_EQ(lines[2], "agent 'Nightly Report' (" + note1 + ") of " + file + " still open");
    EXPECT_EQ(lines[3], "run context of agent 'Nightly Report' of " + file + " still open");
    EXPECT_NE(lines[4].find("item $AssistInfo of " + note1 + " of " + file), std::string::npos)
        << lines[4];

    ::testing::internal::CaptureStderr();
    // The stop prints the same lines in the same order, each with "nnotes: " in front, and gives
    // up the resources, so that the list is empty afterwards.
    nnRuntimeStop();
    std::vector<std::string> reported;
    for (const auto& line : lines) {
        reported.push_back("nnotes: " + line);
    }
    EXPECT_EQ(splitLines(::testing::internal::GetCapturedStderr()), reported);
    EXPECT_TRUE(nnotes::testbed::openResources().empty());
    // Nothing handed out before is valid any more, and nothing is handed out twice.
    EXPECT_EQ(nnNoteUpdate(note, 0), status::badHandle);
    EXPECT_EQ(nnBlockLock(item.pool), nullptr);
    // The stop made the fixture's handle stale, so a new one is opened for TearDown to close. It
    // must be greater than an earlier handle, which it would not be if the numbering began again.
    handle = openDb(db);
    EXPECT_GT(handle, context);
}

}  // namespace
