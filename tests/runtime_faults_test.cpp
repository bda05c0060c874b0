// The fault plan: its three forms, what a failed call leaves alone, and the plans refused.
#include "nnotes/status.h"
#include "nnotes/testbed.h"
#include "support/runtime_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using FaultPlanTest = RuntimeTest;

// Entry i holds the answer to call i + 1, so the result can be compared directly with a plan that
// counts calls from 1.
std::vector<int> prologueResults(int calls) {
    std::vector<int> results;
    for (int i = 0; i < calls; ++i) {
        results.push_back(nnTaskPrologue(0, nullptr));
    }
    return results;
}

// Without @ each call fails, with @2 the second alone, and with @2+ the second and all after it.
// Values may be decimal or hexadecimal, so 0x10 gives 16 and 0X0404 gives 1028.
TEST_F(FaultPlanTest, EachFormFailsTheCallsItNames) {
    const struct {
        const char* plan;
        std::vector<int> results;
    } cases[] = {
        {"taskPrologue=5", {5, 5, 5, 5}},
        {"taskPrologue@2=5", {0, 5, 0, 0}},
        {"taskPrologue@2+=0x10", {0, 16, 16, 16}},
        {"taskPrologue@1=0X0404,taskPrologue@3=7", {1028, 0, 7, 0}},
        {"moduleHandle=1,taskPrologue@4=65535", {0, 0, 0, 65535}},
        {"", {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plan);
        // Setting a plan replaces the one before and restarts the counts, so the cases do not
        // affect each other. The empty plan is valid and fails nothing.
        ASSERT_TRUE(nnotes::testbed::setFaultPlan(c.plan));
        EXPECT_EQ(prologueResults(4), c.results);
    }
}

TEST_F(FaultPlanTest, SettingAPlanRestartsTheCounts) {
    ASSERT_TRUE(nnotes::testbed::setFaultPlan("taskPrologue@2=9"));
    EXPECT_EQ(prologueResults(2), (std::vector<int>{0, 9}));
    ASSERT_TRUE(nnotes::testbed::setFaultPlan("taskPrologue@2=9"));
    // If the counts went on from the first plan, these would be calls 3 and 4 and the result would
    // be 0, 0.
    EXPECT_EQ(prologueResults(2), (std::vector<int>{0, 9}));
}

// The throw reaches the caller once, at the call named, before the call does anything.
TEST_F(FaultPlanTest, ThrowOnCallThrowsOnceAtTheCallItNames) {
    // An unknown label and a call number of 0 are refused, since calls are counted from 1.
    EXPECT_FALSE(nnotes::testbed::throwOnCall("taskProlog", 1));
    EXPECT_FALSE(nnotes::testbed::throwOnCall("taskPrologue", 0));
    ASSERT_TRUE(nnotes::testbed::throwOnCall("taskPrologue", 2));
    EXPECT_EQ(nnTaskPrologue(0, nullptr), 0);
    EXPECT_THROW(nnTaskPrologue(0, nullptr), nnotes::testbed::InjectedThrow);
    EXPECT_EQ(nnTaskPrologue(0, nullptr), 0);
    // Three calls were made and two are listed: the one that threw did not reach the journal.
    EXPECT_EQ(nnotes::testbed::journal(),
              (std::vector<std::string>{"taskPrologue 0", "taskPrologue 0"}));

    ASSERT_TRUE(nnotes::testbed::throwOnCall("logMessage", 1));
    EXPECT_THROW(nnLogMessage("Kelvo: x\n", 0), nnotes::testbed::InjectedThrow);
    EXPECT_EQ(nnotes::testbed::logLines(), std::vector<std::string>{});

    ASSERT_TRUE(nnotes::testbed::throwOnCall("taskPrologue", 1));
    // Clearing the plan also disarms a throw that has not happened yet.
    nnotes::testbed::clearFaultPlan();
    EXPECT_EQ(nnTaskPrologue(0, nullptr), 0);
}

TEST_F(FaultPlanTest, AFailedCallLeavesItsOutputsAlone) {
    // startupText takes -1 because its result is a signed number; for a status such as
    // taskPrologue the same value is refused.
    ASSERT_TRUE(nnotes::testbed::setFaultPlan(
        "moduleHandle=3,argsAdopt=4,errorText=9,startupText=-1,defaultsQuery=5"));
    // The outputs start with values that no successful call is expected to give, so a write to
    // them would be seen. A caller must therefore not read an output after a failed call.
    nnModule module = 77;
    EXPECT_EQ(nnModuleHandle(&module, 0, 0), 3);
    EXPECT_EQ(module, 77u);

    int argc = 5;
    char** argv = nullptr;
    char* given[] = {nullptr};
    EXPECT_EQ(nnArgsAdopt(1, given, &argc, &argv), 4);
    EXPECT_EQ(argc, 5);
    EXPECT_EQ(argv, nullptr);

    char buffer[16] = "untouched";
    EXPECT_EQ(nnErrorText(0, nnotes::status::fileMissing, buffer, sizeof buffer), 9);
    EXPECT_STREQ(buffer, "untouched");
    // Both text calls are given a status that has a text, so the buffer would change if the work
    // were done before the planned result is returned.
    EXPECT_EQ(nnStartupText(nnotes::status::fileMissing, buffer, 15), -1);
    EXPECT_STREQ(buffer, "untouched");

    nnStatusLine line = 0;
    EXPECT_EQ(nnDefaultsQuery(&module, &line), 5);
    EXPECT_EQ(line, 0u);
}

// Every label the trace and the plan know, written out as users type them: the ones whose
// operation answers a status or a number can be failed, the others are refused.
TEST_F(FaultPlanTest, EveryLabelIsKnownAndOnlyThoseWithAResultCanBeFailed) {
    // A new operation has to be added to this list or to the one below, according to whether it
    // gives a result.
    const std::vector<std::string> failable = {"runtimeStart",
                                               "argsAdopt",
                                               "entryRegister",
                                               "taskPrologue",
                                               "taskEpilogue",
                                               "moduleHandle",
                                               "startupText",
                                               "finalText",
                                               "defaultsQuery",
                                               "defaultsSet",
                                               "statusLineCreate",
                                               "statusLineDelete",
                                               "statusTextSet",
                                               "errorText",
                                               "dbOpen",
                                               "dbMode",
                                               "dbPath",
                                               "pathSplit",
                                               "noteOpen",
                                               "noteUpdate",
                                               "noteSign",
                                               "itemInfo",
                                               "itemDelete",
                                               "itemAppend",
                                               "valueToText",
                                               "designLookupExt",
                                               "designLookup",
                                               "agentOpen",
                                               "agentCreateRunContext",
                                               "agentRedirectStdout",
                                               "agentIsEnabled"};
    const std::vector<std::string> resultless = {
        "runtimeStop", "argsRelease", "logMessage",
        "dbClose",     "noteClose",   "blockLock",
        "blockUnlock", "agentClose",  "agentDestroyRunContext"};
    // A status of 0 is no failure; a number of 0 is an answer of its own. The settings refuse
    // the one, and take the other; a test may plan either.
    const std::vector<std::string> numbers = {"startupText", "finalText", "errorText",
                                              "valueToText", "agentIsEnabled"};
    for (const std::string& label : failable) {
        SCOPED_TRACE(label);
        EXPECT_TRUE(nnotes::testbed::setFaultPlan(label + "=1"));
        // Zero is accepted here even for a status, because a plan set by a test may make a call
        // answer success without doing its work.
        EXPECT_TRUE(nnotes::testbed::setFaultPlan(label + "@2+=0x0"));
        nnotes::testbed::clearFaultPlan();
        const bool number = std::find(numbers.begin(), numbers.end(), label) != numbers.end();
        // The same entry now comes through the settings, and the start judges it. For a number
        // label it is accepted, and as it concerns only call 2 and later, this first start still
        // answers 0.
        nnotes::testbed::reset(settings({.faults = label + "@2+=0x0"}));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(nnRuntimeStart(0, nullptr), number ? 0 : nnotes::status::badFaultPlan);
        const std::string refusal = ::testing::internal::GetCapturedStderr();
        // The refusal quotes the whole plan and then the entry at fault. They are the same text
        // here because the plan has a single entry.
        EXPECT_EQ(refusal, number
                               ? ""
                               : "nnotes: NNOTES_FAULTS '" + label + "@2+=0x0': entry '" + label +
                                     "@2+=0x0' gives the value 0, which is no "
                                     "failure\n");
        nnotes::testbed::reset(settings());
    }
    for (const std::string& label : resultless) {
        EXPECT_FALSE(nnotes::testbed::setFaultPlan(label + "=1")) << label;
    }
}

TEST_F(FaultPlanTest, PlansThatDoNotParseOrCannotApplyAreRefused) {
    // The groups are missing or malformed values, stray spaces and separators, unknown names or
    // wrong case, labels without a result, bad call numbers, and values out of range. A status has
    // 16 bits, so 65535 is the largest value and 65536 is refused.
    const char* bad[] = {
        "taskPrologue",       "taskPrologue=",     "taskPrologue=x",     "taskPrologue= 1",
        " taskPrologue=1",    "taskPrologue=1,",   ",taskPrologue=1",    "taskPrologue=1;dbOpen=2",
        "noSuchCall=1",       "TaskPrologue=1",    "dbClose=1",          "blockLock=1",
        "runtimeStop=0",      "logMessage=1",      "taskPrologue@0=1",   "taskPrologue@=1",
        "taskPrologue@x=1",   "taskPrologue@2-=1", "taskPrologue@1++=1", "taskPrologue@+=1",
        "taskPrologue=65536", "taskPrologue=-1",   "taskPrologue=0x",    "taskPrologue=0x-1",
        "errorText=70000",    "taskPrologue=+1",
    };
    for (const char* plan : bad) {
        SCOPED_TRACE(plan);
        EXPECT_FALSE(nnotes::testbed::setFaultPlan(plan));
        // No part of a refused plan stays in force.
        EXPECT_EQ(nnTaskPrologue(0, nullptr), 0);
    }
}

TEST_F(FaultPlanTest, RuntimeStartRefusesABadPlanBeforeAnythingElse) {
    // In the first plan the entry for runtimeStart is sound by itself, but the plan is checked as
    // a whole before any of it applies: the start answers badFaultPlan and not 5.
    for (const char* plan : {"runtimeStart=5,bogus=1", "dbClose=1", "taskPrologue@0=1"}) {
        SCOPED_TRACE(plan);
        nnotes::testbed::reset(settings({.faults = plan}));
        EXPECT_EQ(nnRuntimeStart(0, nullptr), nnotes::status::badFaultPlan);
        EXPECT_EQ(nnTaskPrologue(0, nullptr), 0);
    }
    char text[256] = "";
    // The status of the refused start has a text of its own, so a program can show the user why it
    // did not start.
    EXPECT_GT(nnStartupText(nnotes::status::badFaultPlan, text, 255), 0);
    EXPECT_STRNE(text, "");
}

TEST_F(FaultPlanTest, RuntimeStartTakesThePlanFromTheSettings) {
    // The settings' plan is in force from the first start on, and that start counts as call 1 of
    // runtimeStart. The second start is call 2 and fails with 12.
    nnotes::testbed::reset(settings({.faults = "runtimeStart@2=12,taskPrologue@2+=7"}));
    EXPECT_EQ(nnRuntimeStart(0, nullptr), 0);
    EXPECT_EQ(prologueResults(3), (std::vector<int>{0, 7, 7}));
    // Read again, the same plan keeps counting: the counts belong to the process.
    EXPECT_EQ(nnRuntimeStart(0, nullptr), 12);
}

TEST_F(FaultPlanTest, ATestPlanOutlastsRuntimeStart) {
    nnotes::testbed::reset(settings({.faults = "taskPrologue=1"}));
    // Both plans name the same call with different values, so the answer tells which is in force:
    // 2 while the test's plan is set, and 1 once it is cleared and the next start has taken the
    // settings' plan again.
    ASSERT_TRUE(nnotes::testbed::setFaultPlan("taskPrologue=2"));
    EXPECT_EQ(nnRuntimeStart(0, nullptr), 0);
    EXPECT_EQ(nnTaskPrologue(0, nullptr), 2);
    nnotes::testbed::clearFaultPlan();
    EXPECT_EQ(nnRuntimeStart(0, nullptr), 0);
    EXPECT_EQ(nnTaskPrologue(0, nullptr), 1);
}

TEST_F(FaultPlanTest, NumberResultsCanBeFailed) {
    // These results are numbers, not statuses, so a planned 0 is an answer too: finalText gives 0
    // for a failure that would otherwise get a text.
    ASSERT_TRUE(nnotes::testbed::setFaultPlan("agentIsEnabled=1,valueToText=3,finalText=0"));
    EXPECT_EQ(nnAgentIsEnabled(0), 1);
    char buffer[8] = "keep";
    EXPECT_EQ(nnValueToText(nnTypeText,
                            "\x00\x05"
                            "abc",
                            5, ';', 0, 0, buffer, sizeof buffer),
              3);
    // The planned 3 is also the number of letters in the value, so it is the untouched buffer that
    // shows the conversion did not run.
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(nnFinalText(0x1101, buffer, 7), 0);
    EXPECT_STREQ(buffer, "keep");
}

}  // namespace
