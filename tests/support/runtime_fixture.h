// The one fixture of every test that runs the stand-in in its own process, and the database
// fixture that the runtime's own tests build on it.
#pragma once

#include "nnotes/admin.h"
#include "nnotes/testbed.h"
#include "notes_runtime.h"
#include "support/scoped_dir.h"

#include <gtest/gtest.h>

#include <string>

// A scratch data directory, no other setting (the environment's are never read), and the
// stand-in as a new process has it. At the end the test must have left nothing open, and the
// stand-in is fresh again.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the runtime as the task's process does; fails the test when it does not start.
    static void startRuntime();
    // The settings of the scratch directory with more of them; a test that needs others hands
    // them to nnotes::testbed::reset().
    nnotes::Config settings(nnotes::Config more = {}) const;

    ScopedDir dir;
};

// A stand-in database of its own for each test.
class DbFixture : public RuntimeTest {
protected:
    void SetUp() override;

    nnDbHandle openDb(const std::string& path);
    // An agent with the task's three items.
    nnNoteId addAgent(const std::string& name, const std::string& flags = "");
    // The text of the agent's stored flags, or "<absent>".
    std::string flagsOf(const std::string& agent);

    std::string db = dir.file("sample.db");
};
