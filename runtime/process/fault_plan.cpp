// Parsing the fault plan and answering, call by call, what it makes an operation return.
#include "process/fault_plan.h"

#include "nnotes/types.h"

#include <charconv>
#include <string_view>
#include <utility>

namespace nnotes::detail {
namespace {

constexpr const char* doesNotParse = "does not parse";
constexpr const char* doesNotFit = "gives a value that does not fit";
constexpr const char* noFailure = "gives the value 0, which is no failure";

// Decimal, or hexadecimal after 0x: std::errc::invalid_argument when text is no such number,
// result_out_of_range when it is one that no long long holds.
std::errc parseNumber(std::string_view text, long long& out) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (base == 16 && text[0] == '-') {
        return std::errc::invalid_argument;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return end == text.data() + text.size() ? ec : std::errc::invalid_argument;
}

// Whether value fits the result of an operation that can fail: 32 bits for an i32, else 16.
bool fits(ResultKind result, long long value) {
    return result == ResultKind::i32 ? std::in_range<std::int32_t>(value)
                                     : std::in_range<std::uint16_t>(value);
}

// "n" or "n+" after the '@': false unless n is a decimal call number from 1 on.
bool parseCall(std::string_view call, long long& number, bool& andLater) {
    andLater = call.ends_with('+');
    if (andLater) {
        call.remove_suffix(1);
    }
    const auto [end, ec] = std::from_chars(call.data(), call.data() + call.size(), number);
    return ec == std::errc() && end == call.data() + call.size() && number >= 1;
}

// One "label", "label@n" or "label@n+" then "=value", read from left to right: what is wrong with
// entry, or nullptr when rule, a new one, now holds it.
const char* parseRule(std::string_view entry, bool zeroStatusAllowed, FaultRule& rule) {
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) {
        return doesNotParse;
    }
    std::string_view target = entry.substr(0, eq);
    if (const auto at = target.find('@'); at != std::string_view::npos) {
        if (!parseCall(target.substr(at + 1), rule.call, rule.andLater)) {
            return doesNotParse;
        }
        target = target.substr(0, at);
    }
    const auto op = opNamed(target);
    if (!op) {
        return "names no operation";
    }
    if (info(*op).result == ResultKind::none) {
        return "names an operation that cannot fail";
    }
    rule.op = *op;
    const std::errc number = parseNumber(entry.substr(eq + 1), rule.value);
    if (number == std::errc::invalid_argument) {
        return doesNotParse;
    }
    if (number != std::errc() || !fits(info(*op).result, rule.value)) {
        return doesNotFit;
    }
    // A status of 0 would answer success for a call that did nothing, which only a test that
    // means it may ask for. A number of 0 is an answer of its own: a text lookup that wrote
    // nothing, an agent that is not enabled.
    const bool noStatus = info(*op).result == ResultKind::status && rule.value == 0;
    return noStatus && !zeroStatusAllowed ? noFailure : nullptr;
}

std::optional<PlanError> parse(std::string_view text, bool zeroStatusAllowed,
                               std::vector<FaultRule>& rules) {
    if (text.empty()) {
        return std::nullopt;
    }
    while (true) {
        const auto comma = text.find(',');
        const std::string_view entry = text.substr(0, comma);
        FaultRule rule;
        if (const char* problem = parseRule(entry, zeroStatusAllowed, rule)) {
            return PlanError{std::string(entry), problem};
        }
        rules.push_back(rule);
        if (comma == std::string_view::npos) {
            return std::nullopt;
        }
        text.remove_prefix(comma + 1);
    }
}

}  // namespace

std::optional<PlanError> FaultPlan::install(const std::string& text, bool restartCounts,
                                            bool fromTests) {
    std::vector<FaultRule> rules;
    auto error = parse(text, fromTests, rules);
    if (error || restartCounts) {
        counts_.fill(0);
    }
    rules_ = error ? std::vector<FaultRule>() : std::move(rules);
    text_ = error ? std::string() : text;
    return error;
}

std::optional<long long> FaultPlan::onCall(Op op) {
    const long long call = ++counts_[static_cast<std::size_t>(op)];
    if (throw_ && throw_->op == op && --throw_->callsLeft == 0) {
        throw_.reset();
        throw InjectedThrow{};
    }
    // No rule names an operation that cannot fail.
    for (const FaultRule& rule : rules_) {
        if (rule.op == op &&
            (rule.call == 0 || call == rule.call || (rule.andLater && call > rule.call))) {
            return rule.value;
        }
    }
    return std::nullopt;
}

}  // namespace nnotes::detail
