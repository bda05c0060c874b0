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

// Canonicalises path (already absolute) and opens it after every check; throws StorageError. Costs
// the same whatever the database holds: no scan, no integrity check.
std::shared_ptr<DbFile> openDbFile(const std::string& path, const std::string& dataDir,
                                   std::chrono::milliseconds busyTimeout);

// path made absolute against base (when relative) and lexically normalised.
std::string resolveAgainst(const std::string& base, const std::string& path);

// The file part as the path split answers it: relative to dataDir when inside it.
std::string fileWithin(const std::string& path, const std::string& dataDir);

}  // namespace nnotes::detail
