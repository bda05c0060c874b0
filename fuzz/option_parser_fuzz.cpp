// Fuzz target for cOptionParser: the input, split at NUL bytes, is the argument vector after the
// program name; the task's definitions are scanned and every lookup is checked for consistency.
#include "cOptionParser.h"
#include "commandLine.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// Both spellings of one definition share a slot, so they must hand out the same text.
void checkShared(cOptionParser& parser, const char* longName, char optionChar) {
    const char* value = parser.optionValue(longName);
    require(value == parser.optionValue(optionChar));
    require(parser.isFlagSet(longName) == (value && std::strcmp(value, "true") == 0));
    require(parser.isFlagSet(optionChar) == parser.isFlagSet(longName));
}

void checkLongOnly(cOptionParser& parser, const char* longName) {
    const char* value = parser.optionValue(longName);
    require(parser.isFlagSet(longName) == (value && std::strcmp(value, "true") == 0));
    if (value) {
        require(std::strcmp(value, "true") == 0);  // a flag's slot holds nothing else
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The usage text is written on help; keep it out of the fuzzer's output.
    if (!std::freopen("/dev/null", "w", stdout)) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> texts{"kelvo"};
    const char* const begin = reinterpret_cast<const char*>(data);
    const char* const end = begin + size;
    for (const char* p = begin; size > 0;) {
        const auto rest = static_cast<std::size_t>(end - p);
        const char* nul = static_cast<const char*>(std::memchr(p, '\0', rest));
        texts.emplace_back(p, nul ? nul : end);
        if (!nul) {
            break;
        }
        p = nul + 1;
    }
    std::vector<char*> argv;
    for (auto& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(texts.size());

    cOptionParser parser;
    declareCommandLine(parser);
    parser.scanArguments(argc, argv.data());

    require(parser.hasArguments() == (argc > 1));
    checkShared(parser, "db", 'd');
    checkShared(parser, "agent", 'a');
    checkShared(parser, "help", 'h');
    checkLongOnly(parser, "help");
    checkLongOnly(parser, "enable");
    checkLongOnly(parser, "disable");
    checkLongOnly(parser, "toggle");
    require(!parser.optionValue("undefined") && !parser.optionValue('z'));
    require(!parser.isFlagSet('e') && !parser.isFlagSet('0'));
    if (parser.isFlagSet("help")) {
        parser.showUsage();
    }
    return 0;
}
