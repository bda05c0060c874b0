// The seam's database operations: open, close, mode, canonical path and the path split.
#include "notes_runtime.h"

#include "nnotes/status.h"
#include "process/call.h"
#include "seam/write_back.h"
#include "storage/db_file.h"
#include "storage/statuses.h"

#include <cstddef>

using namespace nnotes;
using namespace nnotes::detail;

// The path query's buffer, and the path split's file part: 256 bytes each.
constexpr std::size_t pathBufferSize = 256;

nnStatus nnDbOpen(const char* path, nnDbHandle* db) {
    auto args = CallArgs().text("path", path).pointer("db", db);
    return callGiven<Op::dbOpen>(path && db, args, [&](ProcessState& state, CallArgs& out) {
        *db = 0;
        const nnStatus result = *path == '\0' ? status::fileMissing : guarded([&] {
            const std::string& dataDir = state.settings().data.path;
            auto file = openDbFile(resolveAgainst(dataDir, path), dataDir, state.busyTimeout);
            *db = state.registry.databases.issue(state.handles, std::move(file));
            return nnStatus{0};
        });
        out.number("*db", *db);
        return result;
    });
}

void nnDbClose(nnDbHandle db) {
    call<Op::dbClose>(CallArgs().number("db", db),
                      [&](ProcessState& state, CallArgs&) { state.registry.databases.close(db); });
}

nnStatus nnDbMode(nnDbHandle db, std::uint16_t* mode) {
    auto args = CallArgs().number("db", db).pointer("mode", mode);
    return onDatabase<Op::dbMode>(db, mode != nullptr, args, [&](const OnDatabase& on) {
        // The mode comes from the open file's entry in memory; no query is run for it.
        on.args.put("*mode", mode, on.file->mode);
        return nnStatus{0};
    });
}

nnStatus nnDbPath(nnDbHandle db, char* buffer, void* reserved) {
    auto args = CallArgs().number("db", db).pointer("buffer", buffer).pointer("reserved", reserved);
    // The caller passes no size, so its buffer must hold the full pathBufferSize bytes. The
    // reserved pointer is recorded and never used.
    return onDatabase<Op::dbPath>(db, buffer != nullptr, args, [&](const OnDatabase& on) {
        // The open refused any path longer than 255 characters.
        writeText(on.args, "*buffer", on.file->path, buffer, pathBufferSize);
        return nnStatus{0};
    });
}

nnStatus nnPathSplit(const char* path, char* server, char* port, char* file) {
    auto args = CallArgs().text("path", path).pointer("server", server).pointer("port", port);
    args.pointer("file", file);
    return callGiven<Op::pathSplit>(path && file, args, [&](ProcessState& state, CallArgs& out) {
        const std::string part = fileWithin(path, state.settings().data.path);
        // One byte is kept for the terminator: a part of 255 characters fits, one of 256 is
        // refused rather than cut short.
        if (part.size() > pathBufferSize - 1) {
            // A size of 1 has room for the terminator alone, so file becomes an empty string. This
            // return leaves server and port untouched.
            writeText(out, "*file", "", file, 1);
            return status::pathTooLong;
        }
        writeText(out, "*file", part, file, pathBufferSize);
        // A local database has no server and no port.
        for (char* empty : {server, port}) {
            // Either of these may be null when the caller does not want it; file may not, as the
            // condition given to callGiven shows.
            if (empty != nullptr) {
                empty[0] = '\0';
            }
        }
        return nnStatus{0};
    });
}
