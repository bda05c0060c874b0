// cNotesAgent in-process against the stand-in: the two lookups, the open and its failures, the
// enabled query, and a flag rewrite that never stores a note half-written.
#include "cNotesAgent.h"

#include "cNotesErr.h"
#include "cpp_db.h"
#include "nnotes/admin.h"
#include "nnotes/testbed.h"
#include "support/journal.h"
#include "support/runtime_fixture.h"
#include "support/sql_rows.h"
#include "support/runtime_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace admin = nnotes::admin;

namespace {

// The error that action raises; a test failure when it raises none.
template <typename Action>
cNotesErr errorFrom(Action&& action) {
    // Only cNotesErr is caught; an exception of another type passes through to the test framework.
    // The error is returned by value, so the caller can examine it after the handler has ended.
    try {
        action();
    } catch (const cNotesErr& err) {
        return err;
    }
    ADD_FAILURE() << "no error";
    // ADD_FAILURE records the failure without leaving the function, so the caller still needs an
    // error to go on with. Its status 0 and text "none" match no expected message.
    return cNotesErr("none", nullptr, 0);
}

// Whether the line that err's tag names, in cNotesAgent.cpp, holds text: the tag names the raise
// site itself.
::testing::AssertionResult raisedAt(const cNotesErr& err, const std::string& text) {
    std::ifstream source(err.sourceFile());
    std::string line;
    for (std::uint32_t n = 0; n < err.line() && std::getline(source, line); ++n) {
    }
    if (std::filesystem::path(err.sourceFile()).filename() != "cNotesAgent.cpp" || !source ||
        line.find(text) == std::string::npos) {
        return ::testing::AssertionFailure()
               << err.sourceFile() << ":" << err.line() << " is \"" << line << "\"";
    }
    return ::testing::AssertionSuccess();
}

// The fixture starts the runtime with one agent that has a title, an alias and the flags "AB".
// Without an 'E' among them the agent starts out disabled, which the enable and disable tests
// build on.
class AgentTest : public RuntimeTest {
protected:
    AgentTest()
        : RuntimeTest({.start = true,
                       .db = "agents.db",
                       .agents = {{.name = "Nightly Report|nightly", .flags = "AB"}}}) {}

    // Agents borrow only the handle of this database. It has to stay open as long as an agent uses
    // it, and closing it is the fixture's work, not the agent's.
    cNSFDb nsfDb;

    void SetUp() override {
        RuntimeTest::SetUp();
        nsfDb.open(db.c_str(), 1);
        // The open above leaves its own calls in the journal; clearing them lets a test see only
        // what it causes itself.
        nnotes::testbed::clearJournal();
    }

    void TearDown() override {
        nsfDb.close();
        RuntimeTest::TearDown();
    }

    // Installs a plan in place of the one before and empties the journal, so later journal checks
    // cover only calls made under this plan. ASSERT_TRUE needs a void function and ends only this
    // helper: after a rejected plan the calling test carries on, already marked as failed.
    void faults(const std::string& plan) {
        ASSERT_TRUE(nnotes::testbed::setFaultPlan(plan)) << plan;
        nnotes::testbed::clearJournal();
    }

    // The error that constructing an agent of that name raises.
    cNotesErr constructionError(const std::string& name) {
        // When a constructor throws, C++ does not run that object's destructor, so the constructor
        // itself has to give back what it obtained. If the construction succeeds instead, the
        // agent is destroyed at the end of the lambda and errorFrom reports the missing error.
        const cNotesErr err = errorFrom([&] { cNotesAgent agent(nsfDb.handle(), name.c_str()); });
        // Nothing of the half-built agent stays open.
        EXPECT_EQ(nnotes::testbed::openResources().size(), 1U) << "only the database";
        return err;
    }
};

// --- lookup ---------------------------------------------------------------------------------

TEST_F(AgentTest, ExactNameNeedsOnlyTheExtendedLookup) {
    const cNotesAgent agent(nsfDb.handle(), "Nightly Report");
    EXPECT_EQ(journalCallsTo({"designLookupExt", "designLookup"}),
              std::vector<std::string>{"designLookupExt"});
    EXPECT_EQ(agent.name(), "Nightly Report");
}

TEST_F(AgentTest, TryPlainLookupStatusFallsBackToThePlainLookup) {
    cNotesAgent agent(nsfDb.handle(), "NIGHTLY");  // an alias in another case: plain lookup only
    EXPECT_EQ(journalCallsTo({"designLookupExt", "designLookup"}),
              (std::vector<std::string>{"designLookupExt", "designLookup"}));
    EXPECT_TRUE(agent.isScheduled());
    // The agent keeps the name it was asked for, here the alias in capitals, and not the title
    // "Nightly Report" of the note it found.
    EXPECT_EQ(agent.name(), "NIGHTLY");
}

TEST_F(AgentTest, LookupFailuresCarryTheLastLookupsStatus) {
    struct Case {
        const char* plan;
        const char* name;
        nnStatus status;
        bool plainTried;
    };
    // The plain lookup runs only when the extended one answers exactly 1028. 0x8404 has the code
    // bits 0x0404, which is 1028, but the whole status is compared, so it counts as another
    // failure. In the last row the alias leads to the plain lookup without a fault, and that
    // lookup's 0x0777 is what gets reported.
    const std::vector<Case> cases{
        {"", "Weekly", nnStatusTryPlainLookup, true},                 // both answer 1028
        {"designLookupExt=0x0777", "Nightly Report", 0x0777, false},  // other status stands
        {"designLookupExt=0x8404", "Nightly Report", 0x8404, false},  // flag bit: not 1028
        {"designLookup=0x0777", "nightly", 0x0777, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plan);
        faults(c.plan);
        const cNotesErr err = constructionError(c.name);
        EXPECT_EQ(err.status(), c.status);
        EXPECT_EQ(journalHas("designLookup"), c.plainTried);
        EXPECT_FALSE(journalHas("agentOpen"));
        // The comparison stops before the line number, which moves with every edit of
        // cNotesAgent.cpp; raisedAt checks that part by looking at the source line itself.
        const std::string expected =
            shownText(c.status) + " " + lookupContext(c.name) + " [cNotesAgent.cpp:";
        EXPECT_EQ(std::string(err.what()).substr(0, expected.size()), expected) << err.what();
        EXPECT_TRUE(raisedAt(err, "raiseError(status, "));
    }
}

// A lookup that succeeds without naming a note is no agent either: no status text in front. The
// stand-in answers so for an agent that another tool stored as note 0.
TEST_F(AgentTest, LookupWithoutANoteIdFailsWithStatusZero) {
    ASSERT_EQ(sql_rows::runSql(db, "UPDATE notes SET id = 0; UPDATE items SET note_id = 0; "
                                   "UPDATE design_names SET note_id = 0"),
              "");
    const cNotesErr err = constructionError("Nightly Report");
    EXPECT_EQ(nnotes::testbed::journal(), std::vector<std::string>{"designLookupExt 0"});
    EXPECT_EQ(err.status(), 0);
    std::string expected = " ";
    expected += lookupContext("Nightly Report") + " [cNotesAgent.cpp:";
    EXPECT_EQ(std::string(err.what()).substr(0, expected.size()), expected) << err.what();
}

// --- open -----------------------------------------------------------------------------------

TEST_F(AgentTest, DesignNoteWithoutAssistInfoOpensNoAgent) {
    admin::addAgent(db, {.name = "Bare", .info = false});
    nnotes::testbed::clearJournal();
    const cNotesErr err = constructionError("Bare");
    // The mask drops the flag bits, so the check holds whether or not the runtime sets them along
    // with the code.
    EXPECT_EQ(err.status() & nnCodeMask, nnStatusItemAbsent);
    EXPECT_NE(std::string(err.what()).find(" $AssistInfo [cpp_note.cpp:"), std::string::npos);
    EXPECT_FALSE(journalHas("agentOpen"));
}

// Whatever the open obtained before a failing step is given back before the error leaves.
TEST_F(AgentTest, FailingOpenStepsReleaseWhatWasObtained) {
    struct Case {
        const char* plan;
        const char* context;
        std::vector<std::string> releases;
    };
    // The steps run in the order of the rows, and each row expects the releases in reverse: a
    // failed redirect destroys the context and then closes the agent. The step that failed has
    // handed out nothing, so it has no release of its own.
    const std::vector<Case> cases{
        {"agentOpen=0x0777", "AgentOpen", {}},
        {"agentCreateRunContext=0x0777", "AgentCreateRunContext", {"agentClose"}},
        {"agentRedirectStdout=0x0777",
         "AgentRedirectStdout",
         {"agentDestroyRunContext", "agentClose"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plan);
        faults(c.plan);
        const cNotesErr err = constructionError("Nightly Report");
        EXPECT_EQ(err.status(), 0x0777);
        const std::string expected = std::string("<07:77> ") + c.context + " [cNotesAgent.cpp:";
        EXPECT_EQ(std::string(err.what()).substr(0, expected.size()), expected) << err.what();
        EXPECT_TRUE(raisedAt(err, std::string(c.context) + "("));
        EXPECT_EQ(journalCallsTo({"agentDestroyRunContext", "agentClose"}), c.releases);
    }
}

TEST_F(AgentTest, ReleaseDestroysTheContextBeforeClosingTheAgentAndLeavesTheDatabase) {
    {
        const cNotesAgent agent(nsfDb.handle(), "Nightly Report");
        // Clearing inside the block drops the opening calls; what follows in the journal comes
        // from the destructor at the closing brace. Listing dbClose in the filter below proves
        // that it was not called.
        nnotes::testbed::clearJournal();
    }
    EXPECT_EQ(journalCallsTo({"agentDestroyRunContext", "agentClose", "dbClose"}),
              (std::vector<std::string>{"agentDestroyRunContext", "agentClose"}));
    EXPECT_EQ(nsfDb.fileName(), "agents.db");
    cNotesAgent again(nsfDb.handle(), "Nightly Report");
    EXPECT_TRUE(again.isScheduled());
}

// --- state ----------------------------------------------------------------------------------

TEST_F(AgentTest, IsEnabledIsTrueOnlyForTheAnswerOne) {
    cNotesAgent agent(nsfDb.handle(), "Nightly Report");
    // The answer is compared with 1 as a whole. A plain truth test would accept 2, and a cut to 16
    // bits would turn 0x10001 into 1 and accept that too.
    const std::vector<std::pair<const char*, bool>> answers{{"agentIsEnabled=1", true},
                                                            {"agentIsEnabled=0", false},
                                                            {"agentIsEnabled=2", false},
                                                            {"agentIsEnabled=0x10001", false}};
    for (const auto& [plan, enabled] : answers) {
        SCOPED_TRACE(plan);
        faults(plan);
        EXPECT_EQ(agent.isEnabled(), enabled);
    }
    nnotes::testbed::clearFaultPlan();
    EXPECT_FALSE(agent.isEnabled());
    agent.enable();
    EXPECT_TRUE(agent.isEnabled());
}

TEST_F(AgentTest, IsEnabledWithoutAnAgentHandleRaisesTheTextError) {
    // Opening steps that answer success without handing anything out leave the handles at 0.
    faults("agentOpen=0,agentCreateRunContext=0,agentRedirectStdout=0");
    cNotesAgent agent(nsfDb.handle(), "Nightly Report");
    // The handle is checked before the runtime is asked, so the journal holds no agentIsEnabled
    // call, and the error is of the text form with status 0.
    const cNotesErr err = errorFrom([&] { agent.isEnabled(); });
    EXPECT_STREQ(err.what(), "Agent handle is null, can not set document context!");
    EXPECT_EQ(err.status(), 0);
    EXPECT_TRUE(raisedAt(err, "checkThat(agentHandle != 0, "));
    EXPECT_FALSE(journalHas("agentIsEnabled"));
}

// A disable that left one 'E' would leave the agent enabled.
TEST_F(AgentTest, EnableThenDisableRestoresTheLettersLessEveryE) {
    // Enabling finds an 'E' already there and adds no second one. Disabling takes out all three
    // capitals and keeps the lower-case letter, so "EAEeE" becomes "Ae"; a second disable changes
    // nothing more.
    admin::addAgent(db, {.name = "Twice", .flags = "EAEeE"});
    cNotesAgent agent(nsfDb.handle(), "Twice");
    agent.enable();
    EXPECT_EQ(flagsOf("Twice"), "EAEeE");
    agent.disable();
    EXPECT_EQ(flagsOf("Twice"), "Ae");
    EXPECT_FALSE(agent.isEnabled());
    agent.disable();
    EXPECT_EQ(flagsOf("Twice"), "Ae");
    EXPECT_TRUE(agent.isScheduled());
}

// --- a rewrite never stores a note without its flags or with two of them ---------------------

TEST_F(AgentTest, FailedAppendRaisesBeforeTheSave) {
    cNotesAgent agent(nsfDb.handle(), "Nightly Report");
    // The rewrite deletes the old item before it appends the new one, so a failed append leaves
    // the open note without its flags. Only skipping the save keeps the stored note whole, which
    // the unchanged version and flags confirm.
    const auto version = admin::noteInfo(db, "Nightly Report").version;
    faults("itemAppend=0x0777");
    const cNotesErr err = errorFrom([&] { agent.enable(); });
    EXPECT_EQ(err.status(), 0x0777);
    // The first 22 characters reach up to the opening bracket of the tag and leave out the file
    // and line.
    EXPECT_EQ(std::string(err.what()).substr(0, 22), "<07:77> $AssistFlags [");
    EXPECT_FALSE(journalHas("noteUpdate"));
    EXPECT_EQ(admin::noteInfo(db, "Nightly Report").version, version);
    EXPECT_EQ(flagsOf("Nightly Report"), "AB");
}

TEST_F(AgentTest, DeleteStatusOfAnAbsentItemIsNoFailureAndAnyOtherIs) {
    // Agents without the item, so that the delete really finds nothing.
    for (const char* plan : {"", "itemDelete=0x8222"}) {
        SCOPED_TRACE(plan);
        const std::string name = std::string("Flagless ") + plan;
        admin::addAgent(db, {.name = name, .flags = std::nullopt});
        cNotesAgent flagless(nsfDb.handle(), name.c_str());
        faults(plan);
        flagless.enable();
        // The order matters: deleting before appending avoids two flag items, and saving last
        // means that an earlier failure stores nothing.
        EXPECT_EQ(journalCallsTo({"itemDelete", "itemAppend", "noteSign", "noteUpdate"}),
                  (std::vector<std::string>{"itemDelete", "itemAppend", "noteSign", "noteUpdate"}));
        nnotes::testbed::clearFaultPlan();
        EXPECT_EQ(flagsOf(name), "E");
    }

    cNotesAgent agent(nsfDb.handle(), "Nightly Report");

    // The flags "AB" hold no 'E' to remove, yet disable still runs the rewrite and so meets this
    // fault. It must stop before the append, since the old item may still be in the note and a
    // second would join it.
    faults("itemDelete=0x0777");
    const cNotesErr err = errorFrom([&] { agent.disable(); });
    EXPECT_EQ(err.status(), 0x0777);
    EXPECT_EQ(std::string(err.what()).substr(0, 22), "<07:77> $AssistFlags [");
    EXPECT_FALSE(journalHas("itemAppend"));
    EXPECT_FALSE(journalHas("noteUpdate"));
    nnotes::testbed::clearFaultPlan();
    EXPECT_EQ(flagsOf("Nightly Report"), "AB");
}

TEST_F(AgentTest, FailedSignStillSaves) {
    cNotesAgent agent(nsfDb.handle(), "Nightly Report");
    // A failed signature is the one step of the rewrite that raises nothing: the save follows and
    // the new 'E' is stored behind the old letters.
    faults("noteSign=0x0777");
    agent.enable();
    nnotes::testbed::clearFaultPlan();
    EXPECT_EQ(flagsOf("Nightly Report"), "ABE");
}

}  // namespace
