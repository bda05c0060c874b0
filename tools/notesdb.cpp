// notesdb: creates and inspects stand-in databases from the command line, over nnotes::admin.
// Each command is one row of the table below: its name, operands, options, usage line and the
// function that runs it.
#include "nnotes/admin.h"
#include "nnotes/escape.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace admin = nnotes::admin;

namespace {

// A mistake on the command line; reported like any other failure.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Command;

// A command line as parse() read it: the command's row, its operands (the database path first)
// and the options given.
struct Invocation {
    // Points into the command table, and is set whenever parse returns.
    const Command* command = nullptr;
    std::vector<std::string> operands;
    std::map<std::string, std::string, std::less<>> options;  // flags map to ""

    bool has(std::string_view option) const { return options.find(option) != options.end(); }
    // Call it only after has() has said yes; the lookup result is used unchecked.
    const std::string& value(std::string_view option) const { return options.find(option)->second; }
};

struct Command {
    std::string_view name;
    std::size_t operands;
    std::vector<std::string_view> valued;  // options that take the next argument
    std::vector<std::string_view> flags;   // options without a value
    int (*run)(const Invocation&);         // answers the exit code

    std::string_view synopsis;  // what follows the name in the usage text
    std::string_view summary;   // what it does, in the usage text
};

bool contains(const std::vector<std::string_view>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

void refuseBoth(const Invocation& inv, std::string_view a, std::string_view b) {
    if (inv.has(a) && inv.has(b)) {
        throw UsageError(std::string(a) + " and " + std::string(b) + " exclude each other");
    }
}

long long parseInteger(const std::string& text, long long low, long long high, const char* what) {
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
        value > high) {
        throw UsageError(std::string(what) + " must be a whole number from " + std::to_string(low) +
                         " to " + std::to_string(high) + ", got '" + text + "'");
    }
    return value;
}

double parseNumber(const std::string& text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        throw UsageError("--number needs a finite number, got '" + text + "'");
    }
    return value;
}

// The stand-in's number value: one IEEE 754 double, little-endian.
std::string numberData(double value) {
    auto bits = std::bit_cast<std::uint64_t>(value);
    std::string data(8, '\0');
    // Taking the lowest byte first fixes the order on every host. 1.0 has the bits
    // 0x3FF0000000000000 and becomes six zero bytes, then F0 and 3F.
    for (char& byte : data) {
        byte = static_cast<char>(bits & 0xFF);
        bits >>= 8;
    }
    return data;
}

// A text list's data: its entries separated by NUL bytes.
std::string listData(std::string entries) {
    std::replace(entries.begin(), entries.end(), ';', '\0');
    return entries;
}

// Keeps each listed value on its own line and its fields apart.
std::string escaped(std::string_view text) {
    return nnotes::escapedText(text, nnotes::Escapes::shortFirst);
}

// The name as typed when it names something, else as read back when that does; as typed when
// neither does, so that a new item gets the name typed and an error shows it.
template <typename Names>
std::string acceptedName(const std::string& typed, Names names) {
    if (names(typed)) {
        return typed;
    }
    const std::string back = nnotes::unescapedText(typed);
    return back != typed && names(back) ? back : typed;
}

// Looks the agent up in the database, so the first operand must already be the resolved path. For
// commands with an agent name as second operand.
std::string agentOperand(const Invocation& inv) {
    const std::string& db = inv.operands[0];
    return acceptedName(inv.operands[1],
                        [&](const std::string& name) { return admin::hasAgent(db, name); });
}

std::string typeText(std::uint16_t type) {
    // Room for "0x", four digits and the closing NUL, seven characters in all; a 16-bit type never
    // needs more.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", type);
    return text;
}

int create(const Invocation& inv) {
    admin::createDatabase(inv.operands[0]);
    return 0;
}

int addAgent(const Invocation& inv) {
    refuseBoth(inv, "--trigger", "--no-trigger");
    refuseBoth(inv, "--flags", "--no-flags");
    admin::AgentSpec agent;
    agent.name = inv.operands[1];
    if (inv.has("--trigger")) {
        agent.trigger = inv.value("--trigger");
    }
    if (inv.has("--no-trigger")) {
        agent.trigger.reset();
    }
    if (inv.has("--flags")) {
        agent.flags = inv.value("--flags");
    }
    if (inv.has("--no-flags")) {
        agent.flags.reset();
    }
    agent.info = !inv.has("--no-info");
    admin::addAgent(inv.operands[0], agent);
    return 0;
}

int listAgents(const Invocation& inv) {
    for (const admin::AgentRow& row : admin::agents(inv.operands[0])) {
        std::cout << escaped(row.name) << '\t' << escaped(row.trigger.value_or("")) << '\t'
                  << escaped(row.flags.value_or("")) << '\t'
                  << (row.enabled ? "enabled" : "disabled") << '\n';
    }
    return 0;
}

int listItems(const Invocation& inv) {
    for (const admin::Item& item : admin::items(inv.operands[0], agentOperand(inv))) {
        std::cout << escaped(item.name) << '\t' << typeText(item.type) << '\t'
                  << escaped(admin::textOf(item)) << '\n';
    }
    return 0;
}

int setItem(const Invocation& inv) {
    const char* kinds[] = {"--text", "--text-list", "--number", "--delete"};
    if (std::count_if(std::begin(kinds), std::end(kinds),
                      [&](const char* kind) { return inv.has(kind); }) != 1) {
        throw UsageError("set-item needs exactly one of --text, --text-list, --number, --delete");
    }
    const std::string& db = inv.operands[0];
    const std::string agent = agentOperand(inv);
    admin::Item item;
    item.name = acceptedName(inv.operands[2], [&](const std::string& name) {
        return admin::hasItem(db, agent, name);
    });
    if (inv.has("--delete")) {
        admin::deleteItem(db, agent, item.name);
        return 0;
    }
    if (inv.has("--text")) {
        item.data = inv.value("--text");
    } else if (inv.has("--text-list")) {
        item.type = admin::typeTextList;
        item.data = listData(inv.value("--text-list"));
    } else {
        item.type = admin::typeNumber;
        item.data = numberData(parseNumber(inv.value("--number")));
    }
    admin::setItem(db, agent, item);
    return 0;
}

int setMode(const Invocation& inv) {
    const auto mode = parseInteger(inv.operands[1], 0, 0xFFFF, "MODE");
    admin::setMode(inv.operands[0], static_cast<std::uint16_t>(mode));
    return 0;
}

int populate(const Invocation& inv) {
    const auto agents = parseInteger(inv.operands[1], 0, 10'000'000, "AGENTS");
    const auto documents = parseInteger(inv.operands[2], 0, 10'000'000, "DOCS");
    admin::populate(inv.operands[0], static_cast<int>(agents), static_cast<int>(documents));
    return 0;
}

int show(const Invocation& inv) {
    const admin::NoteInfo info = admin::noteInfo(inv.operands[0], agentOperand(inv));
    std::cout << "id\t" << info.id << "\nclass\t" << info.noteClass << "\nname\t"
              << escaped(info.name) << "\nversion\t" << info.version << "\nsigner\t"
              << escaped(info.signer) << "\nsigned-at\t" << info.signedAt << '\n';
    return 0;
}

// SQLite's integrity check of the whole file: each problem on a line of its own, or "ok".
int check(const Invocation& inv) {
    const std::vector<std::string> problems = admin::check(inv.operands[0]);
    for (const std::string& problem : problems) {
        std::cout << escaped(problem) << '\n';
    }
    if (problems.empty()) {
        std::cout << "ok\n";
    }
    return problems.empty() ? 0 : 1;
}

// Every command, in the order the usage text lists them; the first operand is always DB.
// clang-format off
const std::vector<Command> commands = {
    {"create", 1, {}, {}, create,
     "DB", "make an empty database"},
    {"add-agent", 2, {"--trigger", "--flags"}, {"--no-trigger", "--no-flags", "--no-info"},
     addAgent,
     "DB NAME [--trigger TEXT | --no-trigger] [--flags TEXT | --no-flags] [--no-info]",
     "add an agent (default: trigger \"1\", no flags, with info)"},
    {"agents", 1, {}, {}, listAgents,
     "DB", "NAME TAB TRIGGER TAB FLAGS TAB enabled|disabled"},
    {"items", 2, {}, {}, listItems,
     "DB NAME", "ITEM TAB TYPE TAB VALUE for the agent's note"},
    {"set-item", 3, {"--text", "--text-list", "--number"}, {"--delete"}, setItem,
     "DB NAME ITEM (--text T | --text-list 'A;B' | --number N | --delete)",
     "set the agent's first item of the name, or delete every one"},
    {"set-mode", 2, {}, {}, setMode,
     "DB MODE", "set the database mode (0..65535)"},
    {"populate", 3, {}, {}, populate,
     "DB AGENTS DOCS", "add AGENTS scheduled agents and DOCS documents"},
    {"show", 2, {}, {}, show,
     "DB NAME", "the agent note's id, class, version and signature"},
    {"check", 1, {}, {}, check,
     "DB", "SQLite's integrity check: one line a problem (exit 1), or ok"},
};
// clang-format on

// The usage text: each command's line from the table, its summary beside it or, when the line is
// too long for that, under it.
std::string usageText() {
    constexpr std::size_t summaryColumn = 35;
    std::string text = "Usage: notesdb COMMAND DB [ARGS...]\n";
    for (const Command& c : commands) {
        std::string line = "  " + std::string(c.name) + ' ' + std::string(c.synopsis);
        if (line.size() >= summaryColumn) {
            text += line + '\n';
            line.clear();
        }
        line.resize(summaryColumn, ' ');
        text += line + std::string(c.summary) + '\n';
    }
    return text +
           "A relative DB resolves against NNOTES_DATA (default: the current directory).\n"
           "A NAME or ITEM is tried as typed, then with the escapes that notesdb prints read back\n"
           "(\\\\ \\n \\t \\r \\0, and \\xHH; a backslash that starts none stays one), so every\n"
           "name it prints, and every name as kelvo's log shows it, is accepted.\n"
           "Write -- before an operand that begins with a dash.\n";
}

// The command line after the program's name, read by the row of the command it names.
Invocation parse(const std::vector<std::string>& args) {
    Invocation inv;
    const auto row = std::find_if(commands.begin(), commands.end(),
                                  [&](const Command& c) { return c.name == args[0]; });
    if (row == commands.end()) {
        throw UsageError("unknown command '" + args[0] + "' (try notesdb --help)");
    }
    const Command& c = *row;
    inv.command = &c;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            inv.operands.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (contains(c.valued, arg) || contains(c.flags, arg)) {
            if (inv.has(arg)) {
                throw UsageError("option " + arg + " given twice");
            }
            const bool valued = contains(c.valued, arg);
            if (valued && i + 1 == args.size()) {
                throw UsageError("option " + arg + " needs a value");
            }
            inv.options[arg] = valued ? args[++i] : std::string();
        } else {
            throw UsageError("unknown option '" + arg + "' for " + std::string(c.name));
        }
    }
    if (inv.operands.size() != c.operands) {
        throw UsageError(std::string(c.name) + " takes " + std::to_string(c.operands) + " operand" +
                         (c.operands == 1 ? "" : "s") + ", got " +
                         std::to_string(inv.operands.size()));
    }
    return inv;
}

// One line on standard error, whatever the message holds.
int fail(std::string message) {
    std::replace(message.begin(), message.end(), '\n', ' ');
    std::replace(message.begin(), message.end(), '\r', ' ');
    std::cerr << "notesdb: " << message << '\n';
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cout << usageText();
        return fail("no command given");
    }
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << usageText();
        return 0;
    }
    try {
        Invocation inv = parse(args);
        // The database path resolves as the runtime's does, by the same settings.
        inv.operands[0] = admin::resolvePath(nnotes::Config::fromEnvironment(), inv.operands[0]);
        const int code = inv.command->run(inv);
        std::cout.flush();
        if (!std::cout) {
            return fail("cannot write to standard output");
        }
        return code;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
