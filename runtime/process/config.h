// The stand-in's settings as the runtime uses them: the handed-in Config, checked and resolved.
#pragma once

#include "nnotes/config.h"
#include "storage/file_layer.h"

#include <optional>
#include <string>
#include <string_view>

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
    // The point of the file layer's stream at which the process kills itself: none when the
    // setting is empty, nullopt when it names no point (the start refuses that one).
    std::optional<CrashPoint> crashPoint;

    bool crashPointUsable() const { return crashPoint.has_value(); }
};
Settings settingsFrom(const Config& config);

// What NNOTES_CRASH_POINT takes, for the refusal of a value that names no point.
inline constexpr const char* crashPointForms =
    "not a point of the file stream: N, write@N, sync@N, truncate@N or delete@N, N from 1";

// The one line on standard error that refuses a setting: "nnotes: NAME 'VALUE': REASON", with the
// value's control characters shown as \xHH so that the report stays one line.
std::string refusalLine(const char* name, const std::string& value, const std::string& reason);

// text with its control characters shown as \xHH, and each character of escaped after a
// backslash: one line, whatever it holds.
std::string visible(std::string_view text, std::string_view escaped = "");

}  // namespace nnotes::detail
