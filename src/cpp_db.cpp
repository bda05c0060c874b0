// cNSFDb: one open database, closed on every path, and the queries the task makes of it.
#include "cpp_db.h"

#include "cNotesErr.h"

cNSFDb::~cNSFDb() {
    close();
}

void cNSFDb::open(const char* path, std::uint16_t requiredMode) {
    close();
    nnStatus status = nnDbOpen(path, &dbHandle);
    if (status == 0 && requiredMode != 0 && mode() != requiredMode) {
        status = nnStatusWrongMode;
    }
    if (status != 0) {
        // Also gives up a handle that a failed open may have handed back.
        close();
    }
    check(status, path != nullptr ? path : "");
}

std::uint16_t cNSFDb::mode() {
    std::uint16_t value = 0;
    check(nnDbMode(dbHandle, &value), "");
    return value;
}

std::string cNSFDb::fileName() const {
    std::string result(257, '\0');
    if (dbHandle != 0) {
        char path[256] = {};
        nnDbPath(dbHandle, path, nullptr);
        nnPathSplit(path, nullptr, nullptr, result.data());
    }
    result.resize(std::char_traits<char>::length(result.c_str()));
    return result;
}

void cNSFDb::close() {
    if (dbHandle != 0) {
        nnDbClose(dbHandle);
        dbHandle = 0;
    }
}
