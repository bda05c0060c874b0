// The call wrapper: the fault plan, the per-label call counts, the trace file and the journal.
#include "core_state.h"
#include "internal.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

namespace nnotes::detail {
namespace {

// What an operation returns decides whether and with which values it can be failed.
enum class Result { none, status, u16, i32 };

struct Label {
    const char* name;
    Result result;
};

// The position in this table is what the code below works with: it is Rule::label and the index
// into PlanState::counts. A label missing here is neither counted nor failed, though its calls are
// still recorded.
constexpr Label labels[] = {
    {"runtimeStart", Result::status},
    {"runtimeStop", Result::none},
    {"argsAdopt", Result::status},
    {"argsRelease", Result::none},
    {"entryRegister", Result::status},
    {"taskPrologue", Result::status},
    {"taskEpilogue", Result::status},
    {"moduleHandle", Result::status},
    {"startupText", Result::i32},
    {"finalText", Result::i32},
    {"defaultsQuery", Result::status},
    {"defaultsSet", Result::status},
    {"statusLineCreate", Result::status},
    {"statusLineDelete", Result::status},
    {"statusTextSet", Result::status},
    {"logMessage", Result::none},
    {"errorText", Result::u16},
    {"dbOpen", Result::status},
    {"dbClose", Result::none},
    {"dbMode", Result::status},
    {"dbPath", Result::status},
    {"pathSplit", Result::status},
    {"noteOpen", Result::status},
    {"noteClose", Result::none},
    {"noteUpdate", Result::status},
    {"noteSign", Result::status},
    {"itemInfo", Result::status},
    {"itemDelete", Result::status},
    {"itemAppend", Result::status},
    {"valueToText", Result::u16},
    {"blockLock", Result::none},
    {"blockUnlock", Result::none},
    {"designLookupExt", Result::status},
    {"designLookup", Result::status},
    {"agentOpen", Result::status},
    {"agentClose", Result::none},
    {"agentCreateRunContext", Result::status},
    {"agentDestroyRunContext", Result::none},
    {"agentRedirectStdout", Result::status},
    {"agentIsEnabled", Result::i32},
};
constexpr std::size_t labelCount = sizeof(labels) / sizeof(labels[0]);

// -1 for a label the stand-in does not know.
int labelIndex(std::string_view name) {
    for (std::size_t i = 0; i < labelCount; ++i)
        if (name == labels[i].name) return static_cast<int>(i);
    return -1;
}

struct Rule {
    int label;
    long long call;   // 0: every call
    bool andLater;    // with call: that call and every later one
    long long value;
};

// loaded means that a plan was taken up, even an empty or refused one, so that ensureLoaded() does
// not read the environment at each call. fromTests makes reloadFaultPlan() leave the plan alone.
struct PlanState {
    std::vector<Rule> rules;
    std::string text;  // what the rules were parsed from
    long long counts[labelCount] = {};
    bool loaded = false;
    bool fromTests = false;
};

PlanState& plan() {
    static PlanState p;
    return p;
}

bool parseNumber(std::string_view text, long long& out) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    // from_chars would take a minus after the removed prefix, so "0x-5" is refused here. A bare
    // "0x" is too short for the hex branch and fails below, where decimal parsing stops at the x.
    if (text.empty() || text[0] == '+' || (base == 16 && text[0] == '-')) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc() && end == text.data() + text.size();
}

// A planned value must fit the operation's result type: noteOpen=65535 passes, noteOpen=65536 and
// noteOpen=-1 do not, startupText=-1 does. An operation that returns nothing accepts no value, so
// a rule for one makes the plan invalid.
bool fits(Result result, long long value) {
    switch (result) {
        case Result::status:
        case Result::u16: return value >= 0 && value <= 0xFFFF;
        case Result::i32:
            return value >= std::numeric_limits<std::int32_t>::min() &&
                   value <= std::numeric_limits<std::int32_t>::max();
        case Result::none: return false;
    }
    return false;
}

// One "label", "label@n" or "label@n+" then "=value".
bool parseRule(std::string_view entry, Rule& rule) {
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view target = entry.substr(0, eq);
    rule = Rule{-1, 0, false, 0};
    if (const auto at = target.find('@'); at != std::string_view::npos) {
        std::string_view call = target.substr(at + 1);
        if (!call.empty() && call.back() == '+') {
            rule.andLater = true;
            call.remove_suffix(1);
        }
        // Digits only, because parseNumber would also accept "0x2" here. Zero is refused since it
        // marks a rule for every call. "dbOpen@3+=0x10" gives call 3, andLater true and value 16.
        if (call.empty() || call.find_first_not_of("0123456789") != std::string_view::npos ||
            !parseNumber(call, rule.call) || rule.call < 1)
            return false;
        target = target.substr(0, at);
    }
    rule.label = labelIndex(target);
    if (rule.label < 0) return false;
    return parseNumber(entry.substr(eq + 1), rule.value) &&
           fits(labels[rule.label].result, rule.value);
}

// One bad entry fails the entire plan; rules may then still hold the entries before it, which
// install() discards. A trailing comma leaves an empty entry, which has no '=' and fails too.
bool parsePlan(std::string_view text, std::vector<Rule>& rules) {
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

// Installs text as the plan; false, and no plan in force, when it does not parse.
bool install(const std::string& text, bool restartCounts) {
    PlanState& p = plan();
    // Set before parsing, so that a plan that does not parse still counts as taken up and later
    // calls run without rules instead of parsing it again.
    p.loaded = true;
    std::vector<Rule> rules;
    const bool ok = parsePlan(text, rules);
    if (!ok) rules.clear();
    if (!ok || restartCounts) std::fill(std::begin(p.counts), std::end(p.counts), 0);
    p.rules = std::move(rules);
    p.text = ok ? text : std::string();
    return ok;
}

// The status is dropped here: when the first call comes before any explicit reload, a bad plan
// just means no faults.
void ensureLoaded() {
    if (!plan().loaded) reloadFaultPlan();
}

// The journal keeps the bare line; only the trace file gets the newline.
void record(std::string line) {
    journalEntries().push_back(line);
    line += '\n';
    traceFile().append(config().tracePath, line);
}

}  // namespace

std::vector<std::string>& journalEntries() {
    static std::vector<std::string> entries;
    return entries;
}

nnStatus reloadFaultPlan() {
    if (plan().fromTests) return 0;
    const char* env = std::getenv("NNOTES_FAULTS");
    const std::string text = env ? env : "";
    // The same plan read again keeps its counts: they are per process.
    return install(text, text != plan().text) ? 0 : status::badFaultPlan;
}

// When text does not parse, fromTests becomes false as well, so the next reloadFaultPlan() goes
// back to the environment.
bool setTestPlan(const std::string& text) {
    const bool ok = install(text, true);
    plan().fromTests = ok;
    return ok;
}

// With loaded false, the next counted call reads NNOTES_FAULTS again through ensureLoaded(),
// unless a reload or a new test plan comes first.
void clearTestPlan() {
    PlanState& p = plan();
    p.fromTests = false;
    p.loaded = false;
    p.rules.clear();
    p.text.clear();
    std::fill(std::begin(p.counts), std::end(p.counts), 0);
}

// Counts the call even when no rule names it, then lets the first matching rule in plan order
// decide. With "noteOpen@2+=5,noteOpen=7" call 1 gives 7 and later ones give 5; in the opposite
// order the rule for every call would hide the other.
std::optional<long long> injectedFault(const char* label) {
    ensureLoaded();
    const int index = labelIndex(label);
    if (index < 0) return std::nullopt;
    PlanState& p = plan();
    const long long call = ++p.counts[index];
    for (const Rule& rule : p.rules) {
        if (rule.label != index) continue;
        if (rule.call == 0 || call == rule.call || (rule.andLater && call > rule.call))
            return rule.value;
    }
    return std::nullopt;
}

// Recording never makes the recorded call fail: a line there is no memory for is dropped.
long long traceResult(const char* label, long long result) {
    try {
        record(std::string(label) + ' ' + std::to_string(result));
    } catch (const std::bad_alloc&) {
    }
    return result;
}

// Counts the call itself, whereas traceResult() leaves that to injectedFault(). Using this
// together with injectedFault() for one call would count it twice and shift the rules with @n.
void tracedCall(const char* label) {
    ensureLoaded();
    if (const int index = labelIndex(label); index >= 0) ++plan().counts[index];
    try {
        record(label);
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace nnotes::detail
