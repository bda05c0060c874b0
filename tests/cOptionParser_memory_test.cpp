// Tests of cOptionParser's memory reports: the global allocation functions are replaced so that a
// death-test child can make one allocation fail, and the child's stdout is compared byte for byte.
#include "alloc/failing_allocator.h"
#include "cOptionParser.h"
#include "commandLine.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

std::string expectedStdout;
int capturePipe = -1;

std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
    }
    return out;
}

// Runs at the child's exit: a mismatch turns the expected exit status 0 into 1.
void compareCapturedStdout() {
    std::fflush(stdout);
    close(STDOUT_FILENO);
    std::string actual;
    char buffer[4096];
    ssize_t n;
    while ((n = read(capturePipe, buffer, sizeof buffer)) > 0) {
        actual.append(buffer, static_cast<std::size_t>(n));
    }
    if (actual != expectedStdout) {
        std::fprintf(stderr, "stdout was  \"%s\"\nexpected    \"%s\"\n", escaped(actual).c_str(),
                     escaped(expectedStdout).c_str());
        _exit(1);
    }
}

// In the death-test child: sends stdout to a pipe that is checked against expected at exit.
void expectStdoutAtExit(const std::string& expected) {
    int fds[2];
    if (pipe(fds) != 0) {
        _exit(2);
    }
    std::fflush(stdout);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    capturePipe = fds[0];
    expectedStdout = expected;
    std::atexit(compareCapturedStdout);
}

const std::string initialReport =
    "\nOPTIONS ERROR : Failed allocating memory\nExiting.\n";

std::string growthReport(const std::string& line) {
    return "\nOPTIONS ERROR : Failed allocating extra memory \n" + line + "\nExiting.\n\n";
}

const std::span<const char* const> taskUsage = usageLines();

const char* const tenNames[] = {"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9"};

using testing::ExitedWithCode;

// The seven arrays are made at construction; the first or the last of them failing is reported.
TEST(OptionParserMemoryDeathTest, ConstructionReportsAndExits) {
    for (const int allowed : {0, 6}) {
        SCOPED_TRACE(allowed);
        EXPECT_EXIT(
            {
                expectStdoutAtExit(initialReport);
                failAllocationAfter(allowed);
                cOptionParser parser;
            },
            ExitedWithCode(0), "");
    }
}

// With the task's lines the list doubles at the fourth and at the seventh line.
TEST(OptionParserMemoryDeathTest, UsageGrowthReportsTheLine) {
    EXPECT_EXIT(
        {
            expectStdoutAtExit(growthReport(
                "While adding the usage/help  : \"-d    --db\t\tdatabase path\""));
            cOptionParser parser;
            for (int i = 0; i < 3; ++i) {
                parser.addUsageLine(taskUsage[i]);
            }
            failAllocationAfter(0);
            parser.addUsageLine(taskUsage[3]);
        },
        ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            expectStdoutAtExit(growthReport("While adding the usage/help  : \"Flags:\n\""));
            cOptionParser parser;
            for (int i = 0; i < 6; ++i) {
                parser.addUsageLine(taskUsage[i]);
            }
            failAllocationAfter(0);
            parser.addUsageLine(taskUsage[6]);
        },
        ExitedWithCode(0), "");
}

// Any of the three arrays failing fails the doubling, for either definition.
TEST(OptionParserMemoryDeathTest, LongNameGrowthReportsTheName) {
    for (const int allowed : {0, 2}) {
        SCOPED_TRACE(allowed);
        EXPECT_EXIT(
            {
                expectStdoutAtExit(growthReport("While adding the option : \"eleventh\""));
                cOptionParser parser;
                for (const char* name : tenNames) {
                    parser.defineFlag(name);
                }
                failAllocationAfter(allowed);
                parser.defineFlag("eleventh");
            },
            ExitedWithCode(0), "");
    }
    EXPECT_EXIT(
        {
            expectStdoutAtExit(growthReport("While adding the option : \"eleventh\""));
            cOptionParser parser;
            for (const char* name : tenNames) {
                parser.defineFlag(name);
            }
            failAllocationAfter(0);
            parser.defineOption("eleventh", 'x');
        },
        ExitedWithCode(0), "");
}

// Long-only flags first, so that the eleventh char meets a long-name table with room.
TEST(OptionParserMemoryDeathTest, CharGrowthReportsTheChar) {
    EXPECT_EXIT(
        {
            expectStdoutAtExit(growthReport("While adding the option: \"k\""));
            cOptionParser parser;
            for (const char* name : {"l0", "l1", "l2", "l3", "l4"}) {
                parser.defineFlag(name);
            }
            for (int i = 0; i < 10; ++i) {
                parser.defineOption(tenNames[i], static_cast<char>('a' + i));
            }
            failAllocationAfter(0);
            parser.defineFlag("kilo", 'k');
        },
        ExitedWithCode(0), "");
}

// Without its value store, or without room for a value, the parser reports as at construction.
TEST(OptionParserMemoryDeathTest, ValueMemoryReportsAndExits) {
    static char program[] = "kelvo", option[] = "--db", value[] = "x";
    static char* argv[] = {program, option, value, nullptr};
    EXPECT_EXIT(
        {
            expectStdoutAtExit(initialReport);
            cOptionParser parser;
            parser.defineOption("db", 'd');
            failAllocationAfter(0);
            parser.scanArguments(3, argv);
        },
        ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            expectStdoutAtExit(initialReport);
            cOptionParser parser;
            parser.defineOption("db", 'd');
            static_cast<void>(parser.optionValue("db"));
            failAllocationAfter(0);
            parser.scanArguments(3, argv);
        },
        ExitedWithCode(0), "");
}

}  // namespace
