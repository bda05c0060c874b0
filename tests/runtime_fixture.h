// A fresh stand-in database per test, and the check that a test leaves nothing open.
#pragma once

#include "nnotes/admin.h"
#include "nnotes/testing.h"
#include "notes_runtime.h"
#include "support/scoped_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

// Creates an empty database in a scoped directory before each test and afterwards compares the
// runtime's list of open resources with an empty vector, so a handle that a test forgets to close
// fails that same test. Tests reach the file through db, and addAgent and flagsOf act on it
// without being told which file to use.
class DbFixture : public ::testing::Test {
protected:
    void SetUp() override { nnotes::admin::createDatabase(db); }
    void TearDown() override { EXPECT_EQ(nnotes::testing::openResources(), std::vector<std::string>{}); }

    nnDbHandle openDb(const std::string& path) {
        nnDbHandle handle = 0;
        EXPECT_EQ(nnDbOpen(path.c_str(), &handle), 0) << path;
        return handle;
    }

    // An agent with the task's three items.
    nnNoteId addAgent(const std::string& name, const std::string& flags = "") {
        nnotes::admin::AgentSpec agent;
        agent.name = name;
        agent.flags = flags;
        return nnotes::admin::addAgent(db, agent);
    }

    std::string flagsOf(const std::string& agent) {
        for (const auto& item : nnotes::admin::items(db, agent)) {
            if (item.name == "$AssistFlags") {
                return nnotes::admin::textOf(item);
            }
        }
        // Kept apart from an agent whose flags item exists but holds no text, which gives an empty
        // string.
        return "<absent>";
    }

    ScopedDir dir;
    // Has to stay below dir: members are initialized in declaration order, and this initializer
    // calls dir.file.
    std::string db = dir.file("sample.db");
};

inline std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    // The temporary stream is destroyed at the end of the statement, so the bytes are flushed
    // before a caller opens the file.
    std::ofstream(path, std::ios::binary) << bytes;
}
