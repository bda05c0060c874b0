// The stand-in's statuses inside it: the exception the file layer raises with one, the guard that
// turns it, and running out of memory, back into the status an operation returns, and the texts.
#pragma once

#include "nnotes/status.h"
#include "notes_runtime.h"

#include <new>
#include <stdexcept>
#include <string>

namespace nnotes::detail {

class StorageError : public std::runtime_error {
public:
    StorageError(nnStatus status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    nnStatus status() const { return status_; }

private:
    nnStatus status_;
};

// Runs work and answers its status, or the status of what it raised.
template <typename Work>
nnStatus guarded(Work&& work) {
    try {
        return work();
    } catch (const StorageError& error) {
        return error.status();
    } catch (const std::bad_alloc&) {
        return status::noMemory;
    }
}

// The text for a code (status & 0x3FFF), or nullptr for a code the stand-in never returns; no
// other code has one.
inline const char* statusText(nnStatus code) {
    switch (code & nnCodeMask) {
        case status::itemAbsent: return "Item not found in the note";
        case status::designNotFound: return "Design note not found";
        case status::fileMissing: return "Database file not found";
        case status::notADatabase: return "File is not a database";
        case status::damaged: return "Database file is damaged";
        case status::unreadable: return "Database file cannot be read";
        case status::pathTooLong: return "Database path is too long";
        case status::readOnly: return "Database is read-only";
        case status::conflict: return "Note was changed by another process";
        case status::busy: return "Database is locked by another process";
        case status::badHandle: return "Invalid handle";
        case status::noteMissing: return "Note not found";
        case status::notAnAgent: return "Note is not an agent";
        case status::writeFailed: return "Could not write to the file";
        case status::badFaultPlan: return "Invalid fault plan in NNOTES_FAULTS";
        case status::noMemory: return "Out of memory";
        case status::isDirectory: return "Database path is a directory";
        case status::badArgument: return "Invalid argument";
        case status::noDataDir: return "Data directory in NNOTES_DATA not found";
        case status::traceUnusable: return "Trace file in NNOTES_TRACE cannot be used";
        case status::logUnusable: return "Log file in NNOTES_LOG cannot be used";
        case status::statsUnusable: return "Stats file in NNOTES_STATS cannot be used";
        case status::badCrashPoint: return "Invalid crash point in NNOTES_CRASH_POINT";
        case status::readFailed: return "Could not read the file";
        case status::tooBig: return "Value is too large for the database";
        case status::journalIsDirectory: return "Database journal is a directory";
        case status::sqliteSetUp: return "SQLite could not be set up";
        default: return nullptr;
    }
}

}  // namespace nnotes::detail
