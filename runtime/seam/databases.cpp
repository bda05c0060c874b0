// The seam's database operations: open, close, mode, canonical path and the path split.
#include "notes_runtime.h"

#include "process/call.h"
#include "storage/db_file.h"
#include "nnotes/status.h"
#include "process/process_state.h"
#include "storage/storage_error.h"
#include "seam/text_buffer.h"

#include <cstddef>

using namespace nnotes;
using namespace nnotes::detail;

namespace {

// The path query's buffer, and the path split's file part: 256 bytes each.
constexpr std::size_t pathBufferSize = 256;

}  // namespace

nnStatus nnDbOpen(const char* path, nnDbHandle* db) {
    ProcessState& state = processState();
    CallArgs args;
    args.text("path", path).pointer("db", db);
    return failable<Op::dbOpen>(state.calls(), args, [&]() -> nnStatus {
        if (path == nullptr || db == nullptr) {
            return status::badArgument;
        }
        *db = 0;
        const nnStatus result = *path == '\0' ? status::fileMissing : guarded([&] {
            const std::string& dataDir = state.settings().dataDir();
            auto file = openDbFile(resolveAgainst(dataDir, path), dataDir, state.busyTimeout,
                                   &state.sqlCounts);
            *db = state.handles.issue(state.registry.databases, std::move(file));
            return nnStatus{0};
        });
        args.number("*db", *db);
        return result;
    });
}

void nnDbClose(nnDbHandle db) {
    ProcessState& state = processState();
    dropHandle<Op::dbClose>(state.calls(), "db", db, state.registry.databases);
}

nnStatus nnDbMode(nnDbHandle db, std::uint16_t* mode) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("db", db).pointer("mode", mode);
    return failable<Op::dbMode>(state.calls(), args, [&]() -> nnStatus {
        nnStatus refused = 0;
        const auto file = state.registry.databaseFor(db, mode != nullptr, refused);
        if (file == nullptr) {
            return refused;
        }
        *mode = file->mode;
        args.number("*mode", *mode);
        return nnStatus{0};
    });
}

nnStatus nnDbPath(nnDbHandle db, char* buffer, void* reserved) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("db", db).pointer("buffer", buffer).pointer("reserved", reserved);
    return failable<Op::dbPath>(state.calls(), args, [&]() -> nnStatus {
        nnStatus refused = 0;
        const auto file = state.registry.databaseFor(db, buffer != nullptr, refused);
        if (file == nullptr) {
            return refused;
        }
        // The open refused any path longer than 255 characters.
        writeText(file->path, buffer, pathBufferSize - 1, pathBufferSize);
        args.text("*buffer", buffer);
        return nnStatus{0};
    });
}

nnStatus nnPathSplit(const char* path, char* server, char* port, char* file) {
    ProcessState& state = processState();
    CallArgs args;
    args.text("path", path).pointer("server", server).pointer("port", port);
    args.pointer("file", file);
    return failable<Op::pathSplit>(state.calls(), args, [&]() -> nnStatus {
        if (path == nullptr || file == nullptr) {
            return status::badArgument;
        }
        const std::string part = fileWithin(path, state.settings().dataDir());
        if (part.size() > pathBufferSize - 1) {
            file[0] = '\0';
            args.text("*file", file);
            return status::pathTooLong;
        }
        writeText(part, file, pathBufferSize - 1, pathBufferSize);
        // A local database has no server and no port.
        for (char* empty : {server, port}) {
            if (empty != nullptr) {
                empty[0] = '\0';
            }
        }
        args.text("*file", file);
        return nnStatus{0};
    });
}
