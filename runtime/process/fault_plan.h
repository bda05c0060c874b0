// The fault plan: which calls of which operations answer a planned value, and the call counts.
#pragma once

#include "process/operations.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace nnotes::detail {

// Why a plan cannot be put in force: its first entry that cannot, and what is wrong with it
// ("does not parse", "names no operation", ...).
struct PlanError {
    std::string entry;
    const char* problem;
};

// One entry of a plan: op answers value on its call-th call (every call for 0), and with
// andLater on every later one too.
struct FaultRule {
    Op op{};
    long long call = 0;
    bool andLater = false;
    long long value = 0;
};

// NNOTES_FAULTS="label=value,label@n=value,label@n+=value"; the counts belong to the process, so
// the same plan read again keeps counting.
class FaultPlan {
public:
    // Puts text (NNOTES_FAULTS) in force unless a test set a plan. The error, and no plan in
    // force, when it does not parse, names an unknown label or one that cannot be failed, gives a
    // value that the operation's result cannot hold, or gives a status the value 0.
    std::optional<PlanError> reload(const std::string& text) {
        return fromTests_ ? std::nullopt : install(text, text != text_, false);
    }
    // Puts text in force in place of NNOTES_FAULTS and restarts the counts; false, and no plan
    // in force, when reload() would refuse it for any reason but a status of 0, which a test may
    // plan to reach what a call that answers success without its work leaves behind.
    bool setFromTests(const std::string& text) {
        fromTests_ = !install(text, true, true);
        return fromTests_;
    }
    // Drops any plan and the counts; NNOTES_FAULTS is taken up again by the next call.
    void clearTestPlan() { *this = FaultPlan{}; }
    // False until a plan, or the lack of one, was taken up.
    bool loaded() const { return text_.has_value(); }

    // Counts this call of op; the plan's value when the plan (loaded by now) fails it.
    std::optional<long long> onCall(Op op);
    // The n-th call of op from now on throws nnotes::InjectedThrow, once.
    void throwOnCall(Op op, long long n) { throw_ = Throw{op, n}; }

private:
    struct Throw {
        Op op;
        long long callsLeft;
    };

    std::optional<PlanError> install(const std::string& text, bool restartCounts, bool fromTests);

    std::vector<FaultRule> rules_;
    std::optional<std::string> text_;  // what the rules were parsed from, once taken up
    std::array<long long, opCount> counts_{};
    bool fromTests_ = false;
    std::optional<Throw> throw_;
};

}  // namespace nnotes::detail
