// Reads the stand-in's configuration from the environment, and words the refusal of a setting.
#include "config.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace nnotes::detail {
namespace {

std::string envText(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Why NNOTES_DATA is no directory, from what looking it up met (nothing: it is something else).
std::string directoryProblem(std::error_code ec) {
    if (!ec) {
        return "not a directory";
    }
    if (ec == std::errc::no_such_file_or_directory) {
        return "no such directory";
    }
    if (ec == std::errc::not_a_directory) {
        return "not a directory";
    }
    return "cannot be used: " + ec.message();
}

void readDataDir(Config& c) {
    namespace fs = std::filesystem;
    c.dataSetting = envText("NNOTES_DATA");
    std::error_code ec;
    const fs::path dir = c.dataSetting.empty() ? fs::current_path(ec) : fs::path(c.dataSetting);
    const fs::path canonical = fs::canonical(dir, ec);
    if (!ec && fs::is_directory(canonical, ec)) {
        c.dataDir = canonical.string();
        return;
    }
    c.dataProblem = directoryProblem(ec);
    // Kept as given so that the start-up's refusal can name it.
    c.dataDir = fs::absolute(dir, ec).lexically_normal().string();
    c.dataDirUsable = false;
}

// One of the save's steps, 1 to 7, or 0.
int crashStep(const std::string& setting) {
    if (setting.size() == 1 && setting[0] >= '1' && setting[0] <= '7') {
        return setting[0] - '0';
    }
    return 0;
}

}  // namespace

Config readConfig() {
    Config c;
    readDataDir(c);
    c.tracePath = envText("NNOTES_TRACE");
    c.logPath = envText("NNOTES_LOG");
    c.statsPath = envText("NNOTES_STATS");
    c.crashSetting = envText("NNOTES_CRASH_POINT");
    c.crashPoint = crashStep(c.crashSetting);
    return c;
}

std::string faultPlanSetting() {
    return envText("NNOTES_FAULTS");
}

std::string visible(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string refusalLine(const char* name, const std::string& value, const std::string& reason) {
    return std::string("nnotes: ") + name + " '" + visible(value) + "': " + reason + '\n';
}

}  // namespace nnotes::detail
