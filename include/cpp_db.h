// cNSFDb: owns the handle of one open database and closes it on every path.
#pragma once

#include "notes_runtime.h"

#include <cstdint>
#include <string>

class cNSFDb {
public:
    cNSFDb() = default;
    virtual ~cNSFDb();
    cNSFDb(const cNSFDb&) = delete;
    cNSFDb& operator=(const cNSFDb&) = delete;

    // Opens the database at path (handed to the runtime unchanged); requiredMode 0 means any.
    // Raises cNotesErr on failure.
    void open(const char* path, std::uint16_t requiredMode);
    std::uint16_t mode();
    nnDbHandle handle() const { return dbHandle; }
    // The file part of the database's path as the runtime reports it; empty when none is open.
    std::string fileName() const;
    // Harmless when nothing is open; the runtime's result is not looked at.
    void close();

private:
    nnDbHandle dbHandle = 0;
};
