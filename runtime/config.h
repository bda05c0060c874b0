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
    std::string dataSetting;    // NNOTES_DATA as given, for the start's refusal
    std::string dataProblem;    // why NNOTES_DATA names no directory; empty when it does
    std::string crashSetting;   // NNOTES_CRASH_POINT as given
    // The step of a note's save at which the process kills itself: 1 to 7, or 0 for none (also
    // when the setting names no step; the start refuses that one).
    int crashPoint = 0;

    bool crashPointUsable() const { return crashSetting.empty() || crashPoint != 0; }
};

// Reads NNOTES_DATA, NNOTES_TRACE, NNOTES_LOG, NNOTES_STATS and NNOTES_CRASH_POINT now.
Config readConfig();

// NNOTES_FAULTS now; empty when unset. Read apart from the rest: a plan is taken up at the first
// call, and again after a test dropped its own.
std::string faultPlanSetting();

// The one line on standard error that refuses a setting: "nnotes: NAME 'VALUE': REASON", with the
// value's control characters shown as \xHH so that the report stays one line.
std::string refusalLine(const char* name, const std::string& value, const std::string& reason);

// text with its control characters shown as \xHH.
std::string visible(const std::string& text);

}  // namespace nnotes::detail
