#include "support/runtime_fixture.h"

#include <cstdlib>

namespace {

// NNOTES_CRASH_POINT too: a test that sets it must not kill the next one.
constexpr const char* settings[] = {"NNOTES_DATA", "NNOTES_FAULTS", "NNOTES_TRACE",
                                    "NNOTES_LOG",  "NNOTES_STATS",  "NNOTES_CRASH_POINT"};

void unsetAll() {
    for (const char* name : settings) ::unsetenv(name);
}

}  // namespace

void RuntimeTest::SetUp() {
    unsetAll();
    ::setenv("NNOTES_DATA", dir.path().c_str(), 1);
    nnotes::testbed::reset();
}

void RuntimeTest::TearDown() {
    EXPECT_EQ(nnotes::testbed::openResources(), std::vector<std::string>{});
    unsetAll();
    nnotes::testbed::reset();
}

void RuntimeTest::startRuntime() {
    ASSERT_EQ(nnRuntimeStart(0, nullptr), 0);
}

void DbFixture::SetUp() {
    RuntimeTest::SetUp();
    nnotes::admin::createDatabase(db);
}

nnDbHandle DbFixture::openDb(const std::string& path) {
    nnDbHandle handle = 0;
    EXPECT_EQ(nnDbOpen(path.c_str(), &handle), 0) << path;
    return handle;
}

nnNoteId DbFixture::addAgent(const std::string& name, const std::string& flags) {
    return nnotes::admin::addAgent(db, {.name = name, .flags = flags});
}

std::string DbFixture::flagsOf(const std::string& agent) {
    for (const auto& item : nnotes::admin::items(db, agent)) {
        if (item.name == "$AssistFlags") {
            return nnotes::admin::textOf(item);
        }
    }
    return "<absent>";
}
