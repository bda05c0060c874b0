// The stand-in's configuration, as the environment gives it.
#pragma once

#include <string>

namespace nnotes::detail {

struct Config {
    std::string dataDir;        // NNOTES_DATA, canonical; the current directory by default
    std::string tracePath;      // NNOTES_TRACE, empty when unset
    std::string logPath;        // NNOTES_LOG, empty when unset
    std::string statsPath;      // NNOTES_STATS, empty when unset
    bool dataDirUsable = true;  // false when NNOTES_DATA names no directory
};

// Reads NNOTES_DATA, NNOTES_TRACE, NNOTES_LOG and NNOTES_STATS now.
Config readConfig();

// NNOTES_FAULTS now; empty when unset. Read apart from the rest: a plan is taken up at the first
// call, and again after a test dropped its own.
std::string faultPlanSetting();

// NNOTES_CRASH_POINT now, or nullptr: the crash test sets it in the process it is about to kill.
const char* crashPointSetting();

}  // namespace nnotes::detail
