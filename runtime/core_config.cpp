// The stand-in's configuration, read from the environment, and its file-append helper.
#include "core_state.h"
#include "internal.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace nnotes::detail {
namespace {

// Reads the process's settings from the environment on first use and keeps them in one static
// object, which config() hands out and reloadConfig() overwrites in place. An unset variable and
// an empty one both end up as an empty string. Lines are appended to files through a descriptor
// that stays open until the path changes.
std::string envText(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

Config readConfig() {
    namespace fs = std::filesystem;
    Config c;
    const std::string data = envText("NNOTES_DATA");
    std::error_code ec;
    const fs::path dir = data.empty() ? fs::current_path(ec) : fs::path(data);
    const fs::path canonical = fs::canonical(dir, ec);
    // canonical() fails on a path that does not exist; an existing plain file gets through it
    // without an error and is turned away by is_directory().
    if (!ec && fs::is_directory(canonical, ec)) {
        c.dataDir = canonical.string();
    } else {
        // Kept as given so that the start-up's refusal can name it.
        c.dataDir = fs::absolute(dir, ec).lexically_normal().string();
        c.dataDirUsable = false;
    }
    c.tracePath = envText("NNOTES_TRACE");
    c.logPath = envText("NNOTES_LOG");
    return c;
}

Config& current() {
    static Config c = readConfig();
    return c;
}

}  // namespace

const Config& config() {
    return current();
}

// A reference taken from config() earlier stays valid and shows the new values.
void reloadConfig() {
    current() = readConfig();
}

AppendFile::~AppendFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool AppendFile::open(const std::string& path) {
    // A failed open leaves fd_ at -1, so the next append tries the same path again.
    if (path == path_ && fd_ >= 0) return true;
    if (fd_ >= 0) ::close(fd_);
    path_ = path;
    fd_ = path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    return fd_ >= 0 || path.empty();
}

void AppendFile::append(const std::string& path, const std::string& line) {
    if (path.empty() || !open(path)) return;
    writeAll(fd_, line);
}

void writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // A short write goes on where it stopped: after 10 of 25 bytes, the next call offers the
        // other 15.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace nnotes::detail
