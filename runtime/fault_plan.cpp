// Parsing the fault plan and answering, call by call, what it makes an operation return.
#include "fault_plan.h"

#include "nnotes/testing.h"

#include <charconv>
#include <limits>
#include <string_view>

namespace nnotes::detail {
namespace {

// Turns a fault plan's text into rules and decides for each counted call whether it gets a planned
// value, an exception or neither. install() swaps in the parsed rules; reload() reaches it unless
// a test's plan is in force, setFromTests() in any case. Calls then come in through onCall() or
// onPlainCall(), which both raise the operation's count, the number that rules with @n are matched
// against. An armed throw runs on a countdown of its own.
bool parseNumber(std::string_view text, long long& out) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty() || text[0] == '+' || (base == 16 && text[0] == '-')) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc() && end == text.data() + text.size();
}

bool fits(ResultKind result, long long value) {
    switch (result) {
        case ResultKind::status:
        case ResultKind::u16: return value >= 0 && value <= 0xFFFF;
        case ResultKind::i32:
            return value >= std::numeric_limits<std::int32_t>::min() &&
                   value <= std::numeric_limits<std::int32_t>::max();
        case ResultKind::none: return false;
    }
    return false;
}

}  // namespace

// One "label", "label@n" or "label@n+" then "=value".
bool FaultPlan::parseRule(std::string_view entry, Rule& rule) {
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view target = entry.substr(0, eq);
    rule = Rule{Op::count, 0, false, 0};
    if (const auto at = target.find('@'); at != std::string_view::npos) {
        std::string_view call = target.substr(at + 1);
        if (!call.empty() && call.back() == '+') {
            rule.andLater = true;
            call.remove_suffix(1);
        }
        // A call number of 0 must not pass, because onCall() takes 0 to mean every call.
        if (call.empty() || call.find_first_not_of("0123456789") != std::string_view::npos ||
            !parseNumber(call, rule.call) || rule.call < 1)
            return false;
        target = target.substr(0, at);
    }
    const auto op = opNamed(target);
    if (!op) return false;
    rule.op = *op;
    return parseNumber(entry.substr(eq + 1), rule.value) && fits(info(*op).result, rule.value);
}

bool FaultPlan::parse(std::string_view text, std::vector<Rule>& rules) {
    rules.clear();
    if (text.empty()) return true;
    while (true) {
        const auto comma = text.find(',');
        Rule rule;
        if (!parseRule(text.substr(0, comma), rule)) return false;
        rules.push_back(rule);
        if (comma == std::string_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

bool FaultPlan::install(const std::string& text, bool restartCounts) {
    loaded_ = true;
    std::vector<Rule> rules;
    const bool ok = parse(text, rules);
    if (!ok) rules.clear();
    // Counts survive when the same text is reloaded: after two calls, a rule with @3 still hits
    // the next one.
    if (!ok || restartCounts) counts_.fill(0);
    rules_ = std::move(rules);
    text_ = ok ? text : std::string();
    return ok;
}

bool FaultPlan::reload(const std::string& text) {
    if (fromTests_) return true;
    return install(text, text != text_);
}

// A refused text leaves fromTests_ false, so a later reload() takes effect again.
bool FaultPlan::setFromTests(const std::string& text) {
    const bool ok = install(text, true);
    fromTests_ = ok;
    return ok;
}

void FaultPlan::clearTestPlan() {
    *this = FaultPlan{};
}

// Replaces a throw armed earlier; one at most is pending.
void FaultPlan::throwOnCall(Op op, long long n) {
    throw_ = Throw{op, n};
}

void FaultPlan::count(Op op) {
    ++counts_[static_cast<std::size_t>(op)];
    // With n = 2 the first call of op leaves 1 and the second reaches 0. The throw is disarmed
    // before it is raised, so it fires once, and the call that throws has already been counted.
    if (throw_ && throw_->op == op && --throw_->callsLeft == 0) {
        throw_.reset();
        throw nnotes::testing::InjectedThrow{};
    }
}

std::optional<long long> FaultPlan::onCall(Op op) {
    // An armed throw leaves from here, before the rules are looked at, so it takes precedence over
    // a planned value.
    count(op);
    const long long call = counts_[static_cast<std::size_t>(op)];
    for (const Rule& rule : rules_) {
        if (rule.op != op) continue;
        if (rule.call == 0 || call == rule.call || (rule.andLater && call > rule.call))
            return rule.value;
    }
    return std::nullopt;
}

void FaultPlan::onPlainCall(Op op) {
    count(op);
}

}  // namespace nnotes::detail
