// The stand-in's settings as the runtime uses them: the handed-in Config, checked and resolved;
// the crash test's hook.
#pragma once

#include "nnotes/config.h"
#include "storage/schema.h"

#include <csignal>
#include <string>
#include <string_view>
#include <unistd.h>

namespace nnotes::detail {

// The data directory a setting names (the current one for none), canonical; when it is no usable
// directory, the path as given, so that a refusal can name it, and the reason.
struct DataDir {
    std::string path;
    std::string problem;  // empty when the directory can be used
};
DataDir dataDirectory(const std::string& setting);

struct Settings {
    Config given;  // as handed in: the paths of the trace, log and stats files, the refusals
    DataDir data;
    // The step of a note's save at which the process kills itself (see SaveStep), or 0 for none
    // (also when the setting names no step; the start refuses that one).
    int crashPoint = 0;

    bool crashPointUsable() const { return given.crashPoint.empty() || crashPoint != 0; }
};
Settings settingsFrom(const Config& config);

// The crash test's hook: the process kills itself as its save reaches the step that
// NNOTES_CRASH_POINT names (point, 0 for none).
inline void crashAt(int point, SaveStep step) {
    if (point == static_cast<int>(step)) {
        kill(getpid(), SIGKILL);
    }
}

// The one line on standard error that refuses a setting: "nnotes: NAME 'VALUE': REASON", with the
// value's control characters shown as \xHH so that the report stays one line.
std::string refusalLine(const char* name, const std::string& value, const std::string& reason);

// text with its control characters shown as \xHH, and each character of escaped after a
// backslash: one line, whatever it holds.
std::string visible(std::string_view text, std::string_view escaped = "");

}  // namespace nnotes::detail
