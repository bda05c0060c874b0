// The order in which the task main gives up what it owns, seen from the frees: a watch on this
// binary's deallocation functions notes when a block holding the database path or the agent
// name, as typed, is freed, and how many runtime calls had been made by then.
#include "kelvo.h"

#include "nnotes/testbed.h"
#include "support/failing_allocator.h"
#include "support/run_process.h"
#include "support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <malloc.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Both longer than a short string's inline room. The path is typed with "./" so that the
// runtime's own names for the database (canonical, or relative to the data directory) never
// start with it.
constexpr std::string_view typedPath = "./release-order-of-the-task-main.db";
constexpr std::string_view agentName = "Agent whose name outlives the database";

struct Freed {
    const char* text;   // "path" or "name"
    std::size_t calls;  // runtime calls made when it was freed
};

bool noting = false;  // the journal copy below frees blocks too
std::array<Freed, 256> freed{};
std::size_t freedCount = 0;

// Reads the freed block's own bytes, but the sanitizer may have poisoned some of them (the count
// that delete[] keeps in front of an array), hence no checks and no memcmp, which it watches.
__attribute__((no_sanitize("address"))) bool holds(void* block, std::size_t size,
                                                   std::string_view text) {
    if (size < text.size()) {
        return false;
    }
    const volatile unsigned char* bytes = static_cast<unsigned char*>(block);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (bytes[i] != static_cast<unsigned char>(text[i])) {
            return false;
        }
    }
    return true;
}

void noteFree(void* block) noexcept {
    if (noting || block == nullptr || freedCount == freed.size()) {
        return;
    }
    const std::size_t size = malloc_usable_size(block);
    const char* text = holds(block, size, typedPath)   ? "path"
                       : holds(block, size, agentName) ? "name"
                                                       : nullptr;
    if (text == nullptr) {
        return;
    }
    noting = true;
    std::size_t calls = 0;
    try {
        calls = nnotes::testbed::calls().size();
    } catch (...) {
    }
    noting = false;
    freed[freedCount++] = {text, calls};
}

}  // namespace

namespace {

class ReleaseOrder : public RuntimeTest {
protected:
    ReleaseOrder()
        : RuntimeTest({.start = true,
                       .db = std::string(typedPath.substr(2)),
                       .agents = {{.name = std::string(agentName), .flags = "AB"}}}) {}

    // Runs the task main with --enable and notes the frees.
    nnStatus run() {
        std::vector<std::string> words{
            "kelvo", "-d", std::string(typedPath), "-a", std::string(agentName), "--enable"};
        std::vector<char*> argv = argvOf(words);
        nnotes::testbed::clearJournal();
        freedCount = 0;
        watchFrees(noteFree);
        const nnStatus status = taskMain(0, static_cast<int>(words.size()), argv.data());
        watchFrees(nullptr);
        calls = nnotes::testbed::calls();
        return status;
    }

    // The index of the last call with that label.
    std::size_t lastOf(const std::string& label) const {
        const auto last = std::find_if(calls.rbegin(), calls.rend(),
                                       [&](const auto& call) { return call.label == label; });
        EXPECT_NE(last, calls.rend()) << "no " << label;
        return static_cast<std::size_t>(calls.rend() - last) - 1;
    }

    // What was freed after the call at index `from` and before the one at index `to`, in order.
    std::vector<std::string> freedBetween(std::size_t from, std::size_t to) const {
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < freedCount; ++i) {
            if (freed[i].calls > from && freed[i].calls <= to) {
                texts.emplace_back(freed[i].text);
            }
        }
        return texts;
    }

    std::vector<nnotes::testbed::Call> calls;
};

// The agent first, then the parser (which holds copies of both texts), then the database close,
// the error's line if the run failed, and last the agent name and then the database path.
TEST_F(ReleaseOrder, ParserBeforeTheCloseAndTheTextsAfterItNameFirst) {
    struct Case {
        const char* name;
        const char* faults;
        const char* throwingCall;
        nnStatus status;
    };
    const std::vector<Case> cases{
        {"completed", "", nullptr, 0},
        {"Notes error", "noteUpdate=0x0777", nullptr, 0xFFFF},
        {"other exception", "", "noteUpdate", 0xFFFF},
    };
    const std::vector<std::string> nameThenPath{"name", "path"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(nnotes::testbed::setFaultPlan(c.faults));
        if (c.throwingCall != nullptr) {
            ASSERT_TRUE(nnotes::testbed::throwOnCall(c.throwingCall, 1));
        }
        EXPECT_EQ(run(), c.status);
        nnotes::testbed::clearFaultPlan();

        const auto parserAndAgent = freedBetween(lastOf("agentClose"), lastOf("dbClose"));
        EXPECT_NE(std::find(parserAndAgent.begin(), parserAndAgent.end(), "path"),
                  parserAndAgent.end())
            << "the parser's copy of the path is given up before the database is closed";
        EXPECT_EQ(freedBetween(lastOf("dbClose"), calls.size()), nameThenPath);
        if (c.status != 0) {
            EXPECT_EQ(freedBetween(lastOf("logMessage"), calls.size()), nameThenPath);
        }
    }
}

}  // namespace
