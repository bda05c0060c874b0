// Database operations of the runtime, the handle registry, and the shutdown hooks.
#include "notes.h"
#include "pools.h"

#include <cstring>

namespace nnotes::detail {

Registry& registry() {
    // Built at the first call, so it is ready whatever order other static objects are initialised
    // in. Callers get a reference and share this one state.
    static Registry state;
    return state;
}

// Answers null for a handle that is unknown or already closed. The returned pointer shares
// ownership, so the file object outlives a close made while a caller still holds it.
std::shared_ptr<DbFile> findDatabase(nnDbHandle db) {
    const auto it = registry().databases.find(db);
    return it == registry().databases.end() ? nullptr : it->second;
}

void noteFirstRead(const DbFile& file, nnNoteId id, std::int64_t version) {
    // try_emplace keeps the version already there: reads at version 3 and then 5 leave 3. The key
    // is the path, not the handle, so two opens of one path share the entry.
    registry().knownVersions.try_emplace({file.path, id}, version);
}

// Describes what is still held as text, in the order databases, notes, agents, run contexts,
// locked pools. It must run before releaseAllResources, which empties the registry it reads.
std::vector<std::string> openResourceReport() {
    const Registry& state = registry();
    std::vector<std::string> lines;
    for (const auto& [handle, file] : state.databases) {
        lines.push_back("database " + file->shortName + " still open");
    }
    for (const auto& [handle, note] : state.notes) {
        lines.push_back("note " + std::to_string(note.id) + " of " + note.file->shortName +
                        " still open");
    }
    for (const auto& [handle, agent] : state.agents) {
        lines.push_back("agent '" + agent.title + "' (note " + std::to_string(agent.id) + ") of " +
                        agent.file->shortName + " still open");
    }
    for (const auto& [handle, context] : state.contexts) {
        lines.push_back("run context of " + context.agentLabel + " still open");
    }
    for (auto& line : lockedPoolReport()) {
        lines.push_back(std::move(line));
    }
    return lines;
}

void releaseAllResources() {
    // Assigning an empty registry drops every handle at once, so lookups of old handles find
    // nothing afterwards.
    registry() = Registry{};
    releaseAllPools();
}

}  // namespace nnotes::detail

using namespace nnotes::detail;

nnStatus nnDbOpen(const char* path, nnDbHandle* db) {
    return failable<nnStatus>("dbOpen", [&]() -> nnStatus {
        if (path == nullptr || db == nullptr) {
            return status::badArgument;
        }
        *db = 0;
        if (*path == '\0') {
            return status::fileMissing;
        }
        // Storage failures and running out of memory become statuses here. The handle is handed
        // out only once the registry holds the file, so a failed open leaves the caller with 0.
        return guarded([&] {
            const std::string& dataDir = config().dataDir;
            auto file = openDbFile(resolveAgainst(dataDir, path), dataDir);
            const nnDbHandle handle = nextHandle();
            registry().databases.emplace(handle, std::move(file));
            *db = handle;
            return nnStatus{0};
        });
    });
}

void nnDbClose(nnDbHandle db) {
    tracedCall("dbClose");
    // Erasing an unknown handle does nothing, so closing twice has no further effect.
    registry().databases.erase(db);
}

nnStatus nnDbMode(nnDbHandle db, std::uint16_t* mode) {
    return failable<nnStatus>("dbMode", [&]() -> nnStatus {
        const auto file = findDatabase(db);
        // The handle is checked before the output pointer: a bad handle with a null mode gives
        // badHandle, not badArgument.
        if (file == nullptr) {
            return status::badHandle;
        }
        if (mode == nullptr) {
            return status::badArgument;
        }
        *mode = file->mode;
        return nnStatus{0};
    });
}

// The buffer needs room for 256 bytes, the longest path and its terminator, as no size is passed
// in.
nnStatus nnDbPath(nnDbHandle db, char* buffer, void* /*reserved*/) {
    return failable<nnStatus>("dbPath", [&]() -> nnStatus {
        const auto file = findDatabase(db);
        if (file == nullptr) {
            return status::badHandle;
        }
        if (buffer == nullptr) {
            return status::badArgument;
        }
        // The open refused any path longer than 255 characters.
        std::memcpy(buffer, file->path.c_str(), file->path.size() + 1);
        return nnStatus{0};
    });
}

nnStatus nnPathSplit(const char* path, char* server, char* port, char* file) {
    return failable<nnStatus>("pathSplit", [&]() -> nnStatus {
        // Only path and file are required; server and port may each be null when the caller does
        // not want them.
        if (path == nullptr || file == nullptr) {
            return status::badArgument;
        }
        const std::string part = fileWithin(path, config().dataDir);
        // A part of 255 characters still fits a 256-byte buffer with its terminator; one of 256 is
        // refused, leaving file empty and server and port untouched.
        if (part.size() > 255) {
            file[0] = '\0';
            return status::pathTooLong;
        }
        std::memcpy(file, part.c_str(), part.size() + 1);
        // A local database has no server and no port.
        for (char* empty : {server, port}) {
            if (empty != nullptr) {
                empty[0] = '\0';
            }
        }
        return nnStatus{0};
    });
}
