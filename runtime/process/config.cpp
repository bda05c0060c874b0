// The settings: read from the environment, checked and resolved, and the refusal of one worded.
#include "process/config.h"

#include "nnotes/escape.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace nnotes::detail {
namespace {

std::string envText(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Why NNOTES_DATA is no directory, from what looking it up met (nothing: it is something else).
std::string directoryProblem(std::error_code ec) {
    return !ec || ec == std::errc::not_a_directory      ? "not a directory"
           : ec == std::errc::no_such_file_or_directory ? "no such directory"
                                                        : "cannot be used: " + ec.message();
}

// "N" or "KIND@N", N from 1: the N-th point of the file layer's stream, or the N-th of one kind;
// none for an empty setting, nullopt for any other text.
std::optional<CrashPoint> crashPointFrom(std::string_view setting) {
    if (setting.empty()) {
        return CrashPoint{};
    }
    constexpr std::pair<std::string_view, PointKind> kinds[] = {{"write@", PointKind::write},
                                                                {"sync@", PointKind::sync},
                                                                {"truncate@", PointKind::truncate},
                                                                {"delete@", PointKind::remove}};
    CrashPoint point;
    for (const auto& [prefix, kind] : kinds) {
        if (setting.starts_with(prefix)) {
            point.kind = kind;
            setting.remove_prefix(prefix.size());
            break;
        }
    }
    // Digits alone: from_chars would take a sign.
    const char* end = setting.data() + setting.size();
    const auto [stop, error] = std::from_chars(setting.data(), end, point.n);
    const bool digits = !setting.empty() && setting.front() >= '0' && setting.front() <= '9';
    if (!digits || error != std::errc() || stop != end || point.n < 1) {
        return std::nullopt;
    }
    return point;
}

}  // namespace

DataDir dataDirectory(const std::string& setting) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir = setting.empty() ? fs::current_path(ec) : fs::path(setting);
    const fs::path canonical = fs::canonical(dir, ec);
    if (!ec && fs::is_directory(canonical, ec)) {
        return {canonical.string(), ""};
    }
    const std::string problem = directoryProblem(ec);
    return {fs::absolute(dir, ec).lexically_normal().string(), problem};
}

Settings settingsFrom(const Config& config) {
    return {config, dataDirectory(config.data), crashPointFrom(config.crashPoint)};
}

std::string visible(std::string_view text, std::string_view escaped) {
    return escapedText(text, Escapes::hex, escaped);
}

std::string refusalLine(const char* name, const std::string& value, const std::string& reason) {
    return std::string("nnotes: ") + name + " '" + visible(value) + "': " + reason + '\n';
}

}  // namespace nnotes::detail

namespace nnotes {

// The one place that reads the environment.
Config Config::fromEnvironment() {
    using detail::envText;
    return {envText("NNOTES_DATA"), envText("NNOTES_FAULTS"), envText("NNOTES_TRACE"),
            envText("NNOTES_LOG"),  envText("NNOTES_STATS"),  envText("NNOTES_CRASH_POINT")};
}

}  // namespace nnotes
