// The runtime fixture's options: the database made where it is asked for, its filler notes first
// and then its agents in order, nothing made that was not asked for, and an empty journal and log
// once the fixture is made.
#include "support/runtime_fixture.h"

#include <filesystem>

namespace {

namespace admin = nnotes::admin;

class FixtureGiven : public RuntimeTest {
protected:
    FixtureGiven()
        : RuntimeTest({.start = true,
                       .db = "folder/given.db",
                       .filler = 2,
                       .agents = {{.name = "First|one", .flags = "E"},
                                  {.name = "Second", .trigger = "0", .flags = std::nullopt}}}) {}
};

TEST_F(FixtureGiven, MakesTheDatabaseWithItsFillerFirstAndThenItsAgents) {
    EXPECT_EQ(db, dir.file("folder/given.db"));
    std::vector<std::string> names;
    for (const auto& row : admin::agents(db)) {
        names.push_back(row.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Agent 1", "Agent 2", "First|one", "Second"}));
    // Two filler agents and two plain notes come before the first agent of the options.
    EXPECT_EQ(agentIds, (std::vector<nnNoteId>{5, 6}));
    EXPECT_EQ(admin::noteInfo(db, "First").id, agentIds[0]);
    EXPECT_EQ(flagsOf("First"), "E");
    EXPECT_EQ(rowOf("Second").trigger, "0");
    EXPECT_EQ(flagsOf("Second"), std::nullopt);
    EXPECT_EQ(nnotes::testbed::journal(), std::vector<std::string>{});
    EXPECT_EQ(nnotes::testbed::logLines(), std::vector<std::string>{});
}

using FixtureBare = RuntimeTest;

TEST_F(FixtureBare, MakesNothingItWasNotAskedFor) {
    EXPECT_EQ(db, "");
    EXPECT_TRUE(agentIds.empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_EQ(settings().data, dir.path().string());
}

}  // namespace
