// An open stand-in database file: the checks that refuse a file before it is used, and the path
// rules that name it.
#pragma once

#include "storage/sqlite.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace nnotes::detail {

struct DbFile {
    std::unique_ptr<Connection> conn;
    std::string path;       // canonical
    std::string shortName;  // relative to the data directory when inside it, else the path
    bool readOnly = false;
    std::uint16_t mode = 1;
};

// A file that may be opened as a database: its canonical path, and whether it may not be written.
struct UsableFile {
    std::string path;
    bool readOnly = false;
};
// Canonicalises path (already absolute) and checks its length, its kind and this process's right
// to read it; throws StorageError.
UsableFile usableFile(const std::string& path);

// Opens path (already absolute) after every check, usableFile()'s and the format's; throws
// StorageError. Costs the same whatever the database holds: no scan, no integrity check.
std::shared_ptr<DbFile> openDbFile(const std::string& path, const std::string& dataDir,
                                   std::chrono::milliseconds busyTimeout);

// path made absolute against base (when relative) and lexically normalised.
std::string resolveAgainst(const std::string& base, const std::string& path);

// The file part as the path split answers it: relative to dataDir when inside it.
std::string fileWithin(const std::string& path, const std::string& dataDir);

}  // namespace nnotes::detail
