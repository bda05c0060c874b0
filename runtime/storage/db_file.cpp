// Opening a database file: canonical path, length, kind and permission checks, then the format.
#include "storage/db_file.h"

#include "storage/schema.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace nnotes::detail {
namespace {

constexpr std::size_t maxPathLength = 255;  // the task's path buffers hold 256 bytes

std::string canonicalPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
        const int error = errno;
        throw StorageError(error == ENAMETOOLONG ? status::pathTooLong
                           : error == EACCES     ? status::unreadable
                                                 : status::fileMissing,
                           path);
    }
    std::string canonical = resolved;
    if (canonical.size() > maxPathLength) {
        throw StorageError(status::pathTooLong, canonical);
    }
    return canonical;
}

}  // namespace

UsableFile usableFile(const std::string& path) {
    UsableFile file{canonicalPath(path)};
    struct stat info {};
    const char* name = file.path.c_str();
    // Mode bits first, not access(): a process run as root reads everything. They do not say
    // whether this process may read the file (one that only its group may read, opened by its
    // owner): then it is asked, not tried, since closing a descriptor of the file would drop the
    // locks this process's connections hold on it.
    const nnStatus refused =
        stat(name, &info) != 0                                                ? status::fileMissing
        : S_ISDIR(info.st_mode)                                               ? status::isDirectory
        : (info.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) == 0                 ? status::unreadable
        : !S_ISREG(info.st_mode)                                              ? status::notADatabase
        : faccessat(AT_FDCWD, name, R_OK, AT_EACCESS) != 0 && errno == EACCES ? status::unreadable
                                                                              : nnStatus{0};
    if (refused != 0) {
        throw StorageError(refused, file.path);
    }
    file.readOnly = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    return file;
}

std::shared_ptr<DbFile> openDbFile(const std::string& path, const std::string& dataDir,
                                   std::chrono::milliseconds busyTimeout) {
    auto file = std::make_shared<DbFile>();
    UsableFile usable = usableFile(path);
    file->path = std::move(usable.path);
    file->readOnly = usable.readOnly;
    file->conn = std::make_unique<Connection>(file->path, file->readOnly, busyTimeout);
    file->mode = checkFormat(*file->conn);
    file->shortName = fileWithin(file->path, dataDir);
    return file;
}

std::string resolveAgainst(const std::string& base, const std::string& path) {
    const std::filesystem::path p(path);
    return (p.is_absolute() ? p : std::filesystem::path(base) / p).lexically_normal().string();
}

std::string fileWithin(const std::string& path, const std::string& dataDir) {
    if (dataDir.empty()) {
        return path;
    }
    const std::string prefix = dataDir.back() == '/' ? dataDir : dataDir + '/';
    const bool inside = path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
    return inside ? path.substr(prefix.size()) : path;
}

}  // namespace nnotes::detail
