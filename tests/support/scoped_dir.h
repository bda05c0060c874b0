// A temporary directory that is removed with everything in it when the scope ends, also when an
// assertion fails.
#pragma once

#include <filesystem>
#include <string>

class ScopedDir {
public:
    ScopedDir();
    ~ScopedDir();
    ScopedDir(const ScopedDir&) = delete;
    ScopedDir& operator=(const ScopedDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of name inside the directory, as a string.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};
