// The task's command line, declared once for the task and for everything that tests its parsing.
#include "commandLine.h"

namespace {

// The parser keeps references to these, so they are constant texts.
constexpr const char* lines[] = {
    "  kelvo, V1.0.0.0, switches a scheduled agent on or off\n",
    "Usage: lo kelvo [options] [flags]\n",
    "Options:\n",
    "-d    --db\t\tdatabase path",
    "-a    --agent\t\tagent name",
    "",
    "Flags:\n",
    "-h    --help\t\tPrints this help",
    "      --enable\tEnable agent",
    "      --disable\tDisable agent",
    "      --toggle\tToggle agent status",
};

}  // namespace

std::span<const char* const> usageLines() {
    return lines;
}

void declareCommandLine(cOptionParser& parser) {
    for (const char* line : lines) {
        parser.addUsageLine(line);
    }
    parser.defineOption("db", 'd');
    parser.defineOption("agent", 'a');
    parser.defineFlag("help", 'h');
    parser.defineFlag("enable");
    parser.defineFlag("disable");
    parser.defineFlag("toggle");
}
