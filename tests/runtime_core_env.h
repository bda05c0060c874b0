// A fixture for in-process tests of the runtime core: a scratch directory as the data directory, no
// NNOTES_* setting from outside, and no plan, journal or log left over from an earlier test.
#pragma once

#include "nnotes/status.h"
#include "nnotes/testing.h"
#include "support/scoped_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"NNOTES_FAULTS", "NNOTES_TRACE", "NNOTES_LOG"}) ::unsetenv(name);
        ::setenv("NNOTES_DATA", dir.path().c_str(), 1);
        resetRuntime();
    }
    void TearDown() override {
        ::unsetenv("NNOTES_DATA");
        for (const char* name : {"NNOTES_FAULTS", "NNOTES_TRACE", "NNOTES_LOG"}) ::unsetenv(name);
        resetRuntime();
    }
    static void resetRuntime() {
        nnotes::testing::reset();
    }

    ScopedDir dir;
};
