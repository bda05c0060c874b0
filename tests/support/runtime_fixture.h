// The one fixture of every test that runs the stand-in in its own process: a scratch data
// directory and the stand-in as a new process has it, and, as the test asks, the runtime started
// and a database with its agents.
#pragma once

#include "nnotes/admin.h"
#include "nnotes/testbed.h"
#include "notes_runtime.h"
#include "support/scoped_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// What a test starts from. Once it is made, the journal and the log lines are empty again.
struct FixtureOptions {
    bool start = false;  // the runtime started as the task's process has it
    std::string db{};    // a database at this path inside the scratch directory, folders made
    int filler = 0;      // scheduled agents "Agent 1".. and as many plain notes, added first
    std::vector<nnotes::admin::AgentSpec> agents{};  // then these agents, in order
};

// No setting but the scratch directory (the environment's are never read). At the end the test
// must have left nothing open, and the stand-in is fresh again.
class RuntimeTest : public ::testing::Test {
protected:
    explicit RuntimeTest(FixtureOptions options = {});
    void SetUp() override;
    void TearDown() override;

    // The settings of the scratch directory with more of them; a test that needs others hands
    // them to nnotes::testbed::reset().
    nnotes::Config settings(nnotes::Config more = {}) const;

    static nnDbHandle openDb(const std::string& path);
    // An agent in the fixture's database; by default scheduled, with the task's three items.
    nnNoteId addAgent(const std::string& name, std::optional<std::string> flags = "",
                      std::optional<std::string> trigger = "1", bool info = true) const;
    // The agent's row as agents() lists it, found by its stored name or its title.
    nnotes::admin::AgentRow rowOf(const std::string& agent) const;
    std::optional<std::string> flagsOf(const std::string& name) const { return rowOf(name).flags; }

    ScopedDir dir;
    const std::string db;            // the fixture's database; empty when it has none
    std::vector<nnNoteId> agentIds;  // of the options' agents, in their order

private:
    FixtureOptions options;
};

// For the runtime's own tests: a database of their own, the runtime not started.
class DbFixture : public RuntimeTest {
protected:
    DbFixture() : RuntimeTest({.db = "sample.db"}) {}
};
