// The fixture made from its options, and what it reads back of its database.
#include "support/runtime_fixture.h"

#include <filesystem>

// Builds a test's starting state in a fixed order: settings, runtime, database, filler, agents,
// and last a cleared journal and log. The path in db is derived from dir and from the options
// argument before that argument is moved away, which relies on the members' declaration order.
// Tear-down checks for leftovers before it resets.
RuntimeTest::RuntimeTest(FixtureOptions options)
    : db(options.db.empty() ? "" : dir.file(options.db)), options(std::move(options)) {}

void RuntimeTest::SetUp() {
    nnotes::testbed::reset(settings());
    if (options.start) {
        // A failed start returns from SetUp here, before a database is made.
        ASSERT_EQ(nnRuntimeStart(0, nullptr), 0);
    }
    if (!db.empty()) {
        std::filesystem::create_directories(std::filesystem::path(db).parent_path());
        nnotes::admin::createDatabase(db);
    }
    if (options.filler > 0) {
        nnotes::admin::populate(db, options.filler, options.filler);
    }
    for (const auto& agent : options.agents) {
        agentIds.push_back(nnotes::admin::addAgent(db, agent));
    }
    nnotes::testbed::clearJournal();
    nnotes::testbed::clearLogLines();
}

void RuntimeTest::TearDown() {
    // A non-fatal check, so the reset below runs even when something was left open.
    EXPECT_EQ(nnotes::testbed::openResources(), std::vector<std::string>{});
    nnotes::testbed::reset();
}

nnotes::Config RuntimeTest::settings(nnotes::Config more) const {
    if (more.data.empty()) {
        more.data = dir.path().string();
    }
    return more;
}

nnDbHandle RuntimeTest::openDb(const std::string& path) {
    nnDbHandle handle = 0;
    EXPECT_EQ(nnDbOpen(path.c_str(), &handle), 0) << path;
    return handle;
}

nnNoteId RuntimeTest::addAgent(const std::string& name, std::optional<std::string> flags,
                               std::optional<std::string> trigger, bool info) const {
    return nnotes::admin::addAgent(
        db, {.name = name, .trigger = std::move(trigger), .flags = std::move(flags), .info = info});
}

nnotes::admin::AgentRow RuntimeTest::rowOf(const std::string& agent) const {
    for (const auto& row : nnotes::admin::agents(db)) {
        // "Nightly" finds a row named "Nightly|n1" but not "Nightly2". The first match wins.
        if (row.name == agent || row.name.starts_with(agent + "|")) {
            return row;
        }
    }
    ADD_FAILURE() << "no agent " << agent;
    return {};
}
