// The admin API: fixtures are built and inspected through it, and it refuses bad input whole.
#include "support/files.h"
#include "support/runtime_fixture.h"
#include "support/sql_rows.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <cstring>
#include <functional>

using namespace nnotes;

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ThrowsMessage;

using AdminTest = DbFixture;

TEST_F(AdminTest, AgentsListTheirItemsAndState) {
    // With trigger and flags set to nullopt and info to false, the agent gets no items at all, as
    // the empty item list below confirms. Absent flags must be listed as nullopt rather than as an
    // empty string, and they count as disabled.
    admin::AgentSpec bare;
    bare.name = "Bare";
    bare.trigger = std::nullopt;
    bare.flags = std::nullopt;
    bare.info = false;
    addAgent("Nightly|night", "AE");
    admin::addAgent(db, bare);

    const auto rows = admin::agents(db);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].name, "Nightly|night");
    EXPECT_EQ(rows[0].trigger, "1");
    EXPECT_EQ(rows[0].flags, "AE");
    EXPECT_TRUE(rows[0].enabled);
    EXPECT_EQ(rows[1].trigger, std::nullopt);
    EXPECT_EQ(rows[1].flags, std::nullopt);
    EXPECT_FALSE(rows[1].enabled);
    EXPECT_TRUE(admin::items(db, "Bare").empty());

    std::vector<std::string> names;
    // The agent was stored as Nightly|night, so asking for NIGHT also checks that the admin calls
    // find a note by its alias in any case.
    for (const auto& item : admin::items(db, "NIGHT")) {
        names.push_back(item.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"$AssistTrigger", "$AssistFlags", "$AssistInfo"}));
}

TEST_F(AdminTest, SetItemReplacesTheFirstOfItsNameAndBumpsTheVersion) {
    addAgent("Report");
    // The length 3 is passed because the data holds a zero byte, where a plain C string would end
    // after the A. The list entries A and B then read back joined as "A;B".
    admin::Item list{"$AssistFlags", admin::typeTextList, std::string("A\0B", 3)};
    admin::setItem(db, "Report", list);
    EXPECT_EQ(flagsOf("Report"), "A;B");
    double number = 2.5;
    // A number item carries the raw bytes of a double, so the data is first sized to hold one and
    // then copied over.
    admin::Item extra{"Count", admin::typeNumber, std::string(sizeof number, '\0')};
    std::memcpy(extra.data.data(), &number, sizeof number);
    admin::setItem(db, "Report", extra);
    EXPECT_EQ(admin::textOf(admin::items(db, "Report").back()), "2.5");
    // The item was stored as Count: names are compared ignoring case here as well, and the agent's
    // own three items stay.
    admin::deleteItem(db, "Report", "count");
    EXPECT_EQ(admin::items(db, "Report").size(), 3U);
    // A new note has version 1, and two sets and one delete each add one: 1 + 3 = 4.
    EXPECT_EQ(admin::noteInfo(db, "Report").version, 4);
}

TEST_F(AdminTest, FailuresNameTheProblemAndChangeNothing) {
    addAgent("Report");
    admin::setMode(db, 7);
    // Read after the set-up writes, so the byte comparison at the end covers only the refused
    // calls.
    const std::string before = readFile(db);
    const std::vector<std::pair<std::string, std::function<void()>>> failures = {
        {"exists", [&] { admin::createDatabase(db); }},
        {"no agent named 'Missing'",
         [&] {
             admin::setItem(db, "Missing", {"X", nnTypeText, "1"});
         }},
        {"has no item Nope", [&] { admin::deleteItem(db, "Report", "Nope"); }},
        {"needs a title", [&] { admin::addAgent(db, {"|alias"}); }},
        {"needs a name",
         [&] {
             admin::setItem(db, "Report", {"", nnTypeText, "1"});
         }},
        {"0 or more", [&] { admin::populate(db, -1, 0); }},
        {dir.file("other.db"), [&] { admin::agents(dir.file("other.db")); }},
    };
    for (const auto& [expected, action] : failures) {
        EXPECT_THAT(action,
                    ThrowsMessage<admin::Error>(AllOf(HasSubstr(expected), Not(HasSubstr("\n")))));
    }
    EXPECT_EQ(readFile(db), before);
}

// A change is a new version: unsigned, and refused for a note whose version cannot grow.
TEST_F(AdminTest, ChangesStoreTheNextVersionUnsignedOrNone) {
    addAgent("Report");
    addAgent("Stuck");
    // Plain SQL puts the notes into the state the test needs. The first UPDATE has no WHERE and
    // signs both notes; the second gives Stuck the largest signed 64-bit version, to which one
    // more cannot be added.
    ASSERT_EQ(sql_rows::runSql(db, "UPDATE notes SET signer = 'someone', signed_at = 'then';"
                                   "UPDATE notes SET version = 9223372036854775807 "
                                   "WHERE name = 'Stuck'"),
              "");

    admin::setItem(db, "Report", {"$AssistFlags", nnTypeText, "E"});
    const auto info = admin::noteInfo(db, "Report");
    EXPECT_EQ(info.version, 2);
    EXPECT_EQ(info.signer, "");
    EXPECT_EQ(info.signedAt, "");

    // Taken after the successful change to Report, so that only the two refused changes to Stuck
    // are measured against it.
    const std::string before = readFile(db);
    for (const auto& change : std::vector<std::function<void()>>{
             [&] {
                 admin::setItem(db, "Stuck", {"$AssistFlags", nnTypeText, "E"});
             },
             [&] { admin::deleteItem(db, "Stuck", "$AssistFlags"); }}) {
        EXPECT_THAT(change, ThrowsMessage<admin::Error>(HasSubstr("Database file is damaged")));
    }
    EXPECT_EQ(readFile(db), before);
}

TEST_F(AdminTest, RelativePathsResolveAgainstTheDataDirectory) {
    EXPECT_EQ(admin::resolvePath(settings(), "sub/../x.db"), dir.file("x.db"));
    admin::createDatabase(admin::resolvePath(settings(), "x.db"));
    // Listing through the full path shows that the relative name created its file in the data
    // directory and not in the current one.
    EXPECT_TRUE(admin::agents(dir.file("x.db")).empty());
}

TEST_F(AdminTest, PopulateAddsScheduledAgentsAndDocuments) {
    admin::populate(db, 3, 2);
    const auto rows = admin::agents(db);
    // The two documents are not listed, so there are 3 rows and not 5. Numbering starts at 1,
    // which makes rows[2] "Agent 3"; its flags item exists but is empty, unlike an absent one.
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[2].name, "Agent 3");
    EXPECT_EQ(rows[2].trigger, "1");
    EXPECT_EQ(rows[2].flags, "");
}

}  // namespace
