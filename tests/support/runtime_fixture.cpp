#include "support/runtime_fixture.h"

void RuntimeTest::SetUp() {
    nnotes::testbed::reset(settings());
}

void RuntimeTest::TearDown() {
    EXPECT_EQ(nnotes::testbed::openResources(), std::vector<std::string>{});
    nnotes::testbed::reset();
}

nnotes::Config RuntimeTest::settings(nnotes::Config more) const {
    if (more.data.empty()) {
        more.data = dir.path().string();
    }
    return more;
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
