/*
 * Creates a uniquely named directory on construction and deletes its tree on destruction. Failed
 * creation throws; failed deletion is ignored.
 */
#include "support/scoped_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

ScopedDir::ScopedDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    path_ = pattern;
}

ScopedDir::~ScopedDir() {
    std::error_code ignored;
    // Read-only fixtures must not keep their directory alive.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}
