// Reads the stand-in's configuration from the environment.
#include "config.h"

#include <cstdlib>
#include <filesystem>

namespace nnotes::detail {
namespace {

std::string envText(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace

Config readConfig() {
    namespace fs = std::filesystem;
    Config c;
    const std::string data = envText("NNOTES_DATA");
    std::error_code ec;
    const fs::path dir = data.empty() ? fs::current_path(ec) : fs::path(data);
    const fs::path canonical = fs::canonical(dir, ec);
    if (!ec && fs::is_directory(canonical, ec)) {
        c.dataDir = canonical.string();
    } else {
        // Kept as given so that the start-up's refusal can name it.
        c.dataDir = fs::absolute(dir, ec).lexically_normal().string();
        c.dataDirUsable = false;
    }
    c.tracePath = envText("NNOTES_TRACE");
    c.logPath = envText("NNOTES_LOG");
    c.statsPath = envText("NNOTES_STATS");
    return c;
}

std::string faultPlanSetting() {
    return envText("NNOTES_FAULTS");
}

const char* crashPointSetting() {
    return std::getenv("NNOTES_CRASH_POINT");
}

}  // namespace nnotes::detail
