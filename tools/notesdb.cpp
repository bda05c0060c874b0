// notesdb: creates and inspects stand-in databases from the command line, over nnotes::admin.
#include "nnotes/admin.h"
#include "nnotes/escape.h"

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

constexpr const char* usageText =
    "Usage: notesdb COMMAND DB [ARGS...]\n"
    "  create DB                        make an empty database\n"
    "  add-agent DB NAME [--trigger TEXT | --no-trigger] [--flags TEXT | --no-flags] [--no-info]\n"
    "                                   add an agent (default: trigger \"1\", no flags, with "
    "info)\n"
    "  agents DB                        NAME TAB TRIGGER TAB FLAGS TAB enabled|disabled\n"
    "  items DB NAME                    ITEM TAB TYPE TAB VALUE for the agent's note\n"
    "  set-item DB NAME ITEM (--text T | --text-list 'A;B' | --number N | --delete)\n"
    "  set-mode DB MODE                 set the database mode (0..65535)\n"
    "  populate DB AGENTS DOCS          add AGENTS scheduled agents and DOCS documents\n"
    "  show DB NAME                     the agent note's id, class, version and signature\n"
    "A relative DB resolves against NNOTES_DATA (default: the current directory).\n"
    "A NAME or ITEM is tried as typed, then with the escapes that notesdb prints read back\n"
    "(\\\\ \\n \\t \\r \\0, and \\xHH; a backslash that starts none stays one), so every\n"
    "name it prints, and every name as kelvo's log shows it, is accepted.\n"
    "Write -- before an operand that begins with a dash.\n";

// A mistake on the command line; reported like any other failure.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Command {
    std::string_view name;
    std::size_t operands;
    std::vector<std::string_view> valued;  // options that take the next argument
    std::vector<std::string_view> flags;   // options without a value
};

const std::vector<Command> commands = {
    {"create", 1, {}, {}},
    {"add-agent", 2, {"--trigger", "--flags"}, {"--no-trigger", "--no-flags", "--no-info"}},
    {"agents", 1, {}, {}},
    {"items", 2, {}, {}},
    {"set-item", 3, {"--text", "--text-list", "--number"}, {"--delete"}},
    {"set-mode", 2, {}, {}},
    {"populate", 3, {}, {}},
    {"show", 2, {}, {}},
};

struct Invocation {
    const Command* command = nullptr;
    std::vector<std::string> operands;
    std::map<std::string, std::string, std::less<>> options;  // flags map to ""

    bool has(std::string_view option) const { return options.find(option) != options.end(); }
    const std::string& value(std::string_view option) const { return options.find(option)->second; }
};

bool contains(const std::vector<std::string_view>& list, std::string_view item) {
    for (const auto& entry : list)
        if (entry == item) return true;
    return false;
}

Invocation parse(const std::vector<std::string>& args) {
    Invocation inv;
    for (const Command& c : commands)
        if (c.name == args[0]) inv.command = &c;
    if (!inv.command) throw UsageError("unknown command '" + args[0] + "' (try notesdb --help)");
    const Command& c = *inv.command;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            inv.operands.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (contains(c.valued, arg) || contains(c.flags, arg)) {
            if (inv.has(arg)) throw UsageError("option " + arg + " given twice");
            const bool valued = contains(c.valued, arg);
            if (valued && i + 1 == args.size())
                throw UsageError("option " + arg + " needs a value");
            inv.options[arg] = valued ? args[++i] : std::string();
        } else {
            throw UsageError("unknown option '" + arg + "' for " + std::string(c.name));
        }
    }
    if (inv.operands.size() != c.operands)
        throw UsageError(std::string(c.name) + " takes " + std::to_string(c.operands) + " operand" +
                         (c.operands == 1 ? "" : "s") + ", got " +
                         std::to_string(inv.operands.size()));
    return inv;
}

void refuseBoth(const Invocation& inv, std::string_view a, std::string_view b) {
    if (inv.has(a) && inv.has(b))
        throw UsageError(std::string(a) + " and " + std::string(b) + " exclude each other");
}

long long parseInteger(const std::string& text, long long low, long long high, const char* what) {
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
        value > high)
        throw UsageError(std::string(what) + " must be a whole number from " + std::to_string(low) +
                         " to " + std::to_string(high) + ", got '" + text + "'");
    return value;
}

double parseNumber(const std::string& text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value))
        throw UsageError("--number needs a finite number, got '" + text + "'");
    return value;
}

// The stand-in's number value: one IEEE 754 double, little-endian.
std::string numberData(double value) {
    auto bits = std::bit_cast<std::uint64_t>(value);
    std::string data(8, '\0');
    for (char& byte : data) {
        byte = static_cast<char>(bits & 0xFF);
        bits >>= 8;
    }
    return data;
}

// A text list's data: its entries separated by NUL bytes.
std::string listData(const std::string& entries) {
    std::string data = entries;
    for (char& ch : data)
        if (ch == ';') ch = '\0';
    return data;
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

std::string agentOperand(const Invocation& inv) {
    const std::string& db = inv.operands[0];
    return acceptedName(inv.operands[1],
                        [&](const std::string& name) { return admin::hasAgent(db, name); });
}

std::string typeText(std::uint16_t type) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", type);
    return text;
}

void addAgent(const Invocation& inv) {
    refuseBoth(inv, "--trigger", "--no-trigger");
    refuseBoth(inv, "--flags", "--no-flags");
    admin::AgentSpec agent;
    agent.name = inv.operands[1];
    if (inv.has("--trigger")) agent.trigger = inv.value("--trigger");
    if (inv.has("--no-trigger")) agent.trigger.reset();
    if (inv.has("--flags")) agent.flags = inv.value("--flags");
    if (inv.has("--no-flags")) agent.flags.reset();
    agent.info = !inv.has("--no-info");
    admin::addAgent(inv.operands[0], agent);
}

void listAgents(const Invocation& inv) {
    for (const admin::AgentRow& row : admin::agents(inv.operands[0]))
        std::cout << escaped(row.name) << '\t' << escaped(row.trigger.value_or("")) << '\t'
                  << escaped(row.flags.value_or("")) << '\t'
                  << (row.enabled ? "enabled" : "disabled") << '\n';
}

void listItems(const Invocation& inv) {
    for (const admin::Item& item : admin::items(inv.operands[0], agentOperand(inv)))
        std::cout << escaped(item.name) << '\t' << typeText(item.type) << '\t'
                  << escaped(admin::textOf(item)) << '\n';
}

void setItem(const Invocation& inv) {
    const char* kinds[] = {"--text", "--text-list", "--number", "--delete"};
    int given = 0;
    for (const char* kind : kinds) given += inv.has(kind);
    if (given != 1)
        throw UsageError("set-item needs exactly one of --text, --text-list, --number, --delete");
    const std::string& db = inv.operands[0];
    const std::string agent = agentOperand(inv);
    admin::Item item;
    item.name = acceptedName(inv.operands[2], [&](const std::string& name) {
        return admin::hasItem(db, agent, name);
    });
    if (inv.has("--delete")) {
        admin::deleteItem(db, agent, item.name);
        return;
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
}

void show(const Invocation& inv) {
    const admin::NoteInfo info = admin::noteInfo(inv.operands[0], agentOperand(inv));
    std::cout << "id\t" << info.id << "\nclass\t" << info.noteClass << "\nname\t"
              << escaped(info.name) << "\nversion\t" << info.version << "\nsigner\t"
              << escaped(info.signer) << "\nsigned-at\t" << info.signedAt << '\n';
}

void run(const Invocation& inv) {
    const std::string_view name = inv.command->name;
    const std::string& db = inv.operands[0];
    if (name == "create") {
        admin::createDatabase(db);
    } else if (name == "add-agent") {
        addAgent(inv);
    } else if (name == "agents") {
        listAgents(inv);
    } else if (name == "items") {
        listItems(inv);
    } else if (name == "set-item") {
        setItem(inv);
    } else if (name == "set-mode") {
        admin::setMode(db, static_cast<std::uint16_t>(
                               parseInteger(inv.operands[1], 0, 0xFFFF, "MODE")));
    } else if (name == "populate") {
        const auto agents = parseInteger(inv.operands[1], 0, 10'000'000, "AGENTS");
        const auto documents = parseInteger(inv.operands[2], 0, 10'000'000, "DOCS");
        admin::populate(db, static_cast<int>(agents), static_cast<int>(documents));
    } else if (name == "show") {
        show(inv);
    }
}

// One line on standard error, whatever the message holds.
int fail(std::string message) {
    for (char& ch : message)
        if (ch == '\n' || ch == '\r') ch = ' ';
    std::cerr << "notesdb: " << message << '\n';
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cout << usageText;
        return fail("no command given");
    }
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << usageText;
        return 0;
    }
    try {
        Invocation inv = parse(args);
        // The database path resolves as the runtime's does, by the same settings.
        inv.operands[0] = admin::resolvePath(nnotes::Config::fromEnvironment(), inv.operands[0]);
        run(inv);
        std::cout.flush();
        if (!std::cout) return fail("cannot write to standard output");
        return 0;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
