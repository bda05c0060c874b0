// The admin API over the same schema code as the runtime: each change one transaction, every
// failure an admin::Error naming what is wrong, with the file left as it was.
#include "nnotes/admin.h"

#include "process/config.h"
#include "storage/db_file.h"
#include "storage/page_rules.h"
#include "storage/schema.h"
#include "storage/statuses.h"
#include "storage/values.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace nnotes::admin {
namespace {

using namespace nnotes::detail;

// Falls back to the exception's own message when the status has no text, so the result is readable
// for an unknown status too.
std::string describe(const StorageError& error) {
    const char* text = statusText(error.status());
    return text != nullptr ? text : error.what();
}

// Runs work on the database, opened for writing or not, and reports storage failures as one-line
// errors.
template <typename Work>
auto withDatabase(const std::string& db, bool writing, Work&& work) {
    // A relative db is taken from the process's current directory here, unlike in resolvePath(),
    // which starts from the data directory.
    const std::string path = resolveAgainst(std::filesystem::current_path().string(), db);
    std::shared_ptr<DbFile> file;
    try {
        file = openDbFile(path, "", defaultBusyTimeout);
    } catch (const StorageError& error) {
        throw Error(path + ": " + describe(error));
    }
    // Refused before work starts, so a change to a read-only file ends with this plain message and
    // not with a storage failure halfway through.
    if (writing && file->readOnly) {
        throw Error(path + ": the file is read-only");
    }
    try {
        // Only StorageError is translated below. The result is returned by value, so it can
        // outlive the connection that work used.
        return work(*file->conn);
    } catch (const StorageError& error) {
        throw Error(file->path + ": " + describe(error) + " (" + error.what() + ")");
    }
}

// The task's two lookups first; then the name as stored, aliases included, as agents() lists it.
std::optional<nnNoteId> findAgent(Connection& conn, const std::string& agent) {
    // The order decides which agent wins when a name fits several: each later lookup runs only
    // when the ones before it found nothing.
    auto id = findDesign(conn, nnClassAgent, agent, true);
    id = id ? id : findDesign(conn, nnClassAgent, agent, false);
    return id ? id : findByStoredName(conn, nnClassAgent, agent);
}

// The row of the agent's note, found as findAgent() finds it.
NoteRow agentRow(Connection& conn, const std::string& db, const std::string& agent) {
    const auto id = findAgent(conn, agent);
    auto row = id ? readNoteRow(conn, *id) : std::nullopt;
    // Two cases end here: no lookup matched, or an id was found but its row could not be read back
    // as a note.
    if (!row) {
        throw Error("no agent named '" + agent + "' in " + db);
    }
    // The row is moved out of the optional; returning *row as it stands would copy it.
    return std::move(*row);
}

// A trigger or flags value that is set but empty still produces an item with empty text; only an
// unset one leaves the item out.
std::vector<Item> agentItems(const AgentSpec& wanted) {
    std::vector<Item> items;
    if (wanted.trigger) {
        items.push_back({"$AssistTrigger", nnTypeText, *wanted.trigger});
    }
    if (wanted.flags) {
        items.push_back({"$AssistFlags", nnTypeText, *wanted.flags});
    }
    // info decides only whether the item exists; its data is empty text in either form of the
    // spec.
    if (wanted.info) {
        items.push_back({"$AssistInfo", nnTypeText, ""});
    }
    return items;
}

// Makes the change that edit(the note's items) answers, and stores it, unsigned, as the note's
// next version.
template <typename Edit>
void editItems(const std::string& db, const std::string& agent, Edit&& edit) {
    withDatabase(db, true, [&](Connection& conn) {
        // Begun before the first read, so that the row, the items and the version all come from
        // the state that this change replaces. When edit() throws, commit() is never reached.
        Transaction tx(conn);
        NoteRow meant = agentRow(conn, db, agent);
        const NoteItems items = readNoteItems(conn, meant.id);
        meant.version = nextVersion(meant);
        // A signature vouches for the content it was made over, so signer and time are dropped
        // together once the items change.
        meant.signer.clear();
        meant.signedAt.clear();
        // edit() answers with indices into items, so writeChange() must be given that same list,
        // unchanged since it was read.
        writeChange(conn, meant, items, edit(items));
        tx.commit();
    });
}

}  // namespace

std::string resolvePath(const Config& config, const std::string& db) {
    // An absolute path never consults the data directory, so it resolves even when that directory
    // has a problem.
    if (!db.empty() && db.front() == '/') {
        return resolveAgainst("/", db);
    }
    const DataDir data = dataDirectory(config.data);
    if (!data.problem.empty()) {
        throw Error("data directory " + data.path + ": " + data.problem);
    }
    return resolveAgainst(data.path, db);
}

void createDatabase(const std::string& db) {
    const std::string path = resolveAgainst(std::filesystem::current_path().string(), db);
    // O_EXCL: an existing file is never touched, even one created a moment ago by another.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw Error(path + (errno == EEXIST ? ": already exists"
                                            : ": " + std::string(std::strerror(errno))));
    }
    ::close(fd);
    try {
        // The file already exists and is empty at this point, claimed by the exclusive open above;
        // the connection opens it again by path to put the schema in.
        Connection conn(path, false, defaultBusyTimeout);
        createSchema(conn);
    } catch (const StorageError& error) {
        // Without the removal, a second attempt would fail with "already exists" on the leftover
        // file. The connection is already closed here, since leaving the try block destroyed it.
        std::filesystem::remove(path);
        throw Error(path + ": cannot create the database (" + error.what() + ")");
    }
}

nnNoteId addAgent(const std::string& db, const AgentSpec& wanted) {
    // The title is the part before the first '|': "Nightly|n" passes, while "|n" has only an alias
    // and is refused.
    if (wanted.name.empty() || wanted.name.front() == '|') {
        throw Error("an agent needs a title: '" + wanted.name + "'");
    }
    return withDatabase(db, true, [&](Connection& conn) {
        Transaction tx(conn);
        const nnNoteId id = insertNote(conn, nnClassAgent, wanted.name, agentItems(wanted));
        tx.commit();
        return id;
    });
}

nnNoteId addDocument(const std::string& db, const std::vector<Item>& items) {
    return withDatabase(db, true, [&](Connection& conn) {
        Transaction tx(conn);
        // Stored under class 1 with an empty name, so the agent lookups, which ask for
        // nnClassAgent, do not concern it.
        const nnNoteId id = insertNote(conn, 1, "", items);
        tx.commit();
        return id;
    });
}

void populate(const std::string& db, int agentCount, int documentCount) {
    if (agentCount < 0 || documentCount < 0) {
        throw Error("populate needs counts of 0 or more");
    }
    withDatabase(db, true, [&](Connection& conn) {
        // One transaction spans both loops, so a failure at any note leaves none of them behind.
        // With counts 2 and 1 it adds "Agent 1", "Agent 2" and one memo with the subject "Document
        // 1".
        Transaction tx(conn);
        AgentSpec wanted;
        for (int i = 1; i <= agentCount; ++i) {
            wanted.name = "Agent " + std::to_string(i);
            insertNote(conn, nnClassAgent, wanted.name, agentItems(wanted));
        }
        for (int i = 1; i <= documentCount; ++i) {
            const std::string n = std::to_string(i);
            insertNote(conn, 1, "",
                       {{"Form", nnTypeText, "Memo"},
                        {"Subject", nnTypeText, "Document " + n},
                        {"Body", nnTypeText, "Text of document " + n}});
        }
        tx.commit();
    });
}

std::vector<AgentRow> agents(const std::string& db) {
    return withDatabase(db, false, [&](Connection& conn) {
        std::vector<AgentRow> rows;
        for (const NoteRow& row : notesOfClass(conn, nnClassAgent)) {
            const NoteItems items = readNoteItems(conn, row.id);
            const auto trigger = firstNamed(items, "$AssistTrigger");
            const auto flags = firstNamed(items, "$AssistFlags");
            // Keeps an absent item (nullopt) apart from one whose text is empty; several entries
            // are joined by ';'.
            const auto text = [](const std::optional<ItemView>& item) {
                return item ? std::optional(valueText(item->type, item->data, ';')) : std::nullopt;
            };
            // An agent without $AssistFlags is listed as not enabled, because the test stops at
            // the missing item.
            rows.push_back({row.name, text(trigger), text(flags),
                            flags && flagsEnabled(flags->type, flags->data)});
        }
        return rows;
    });
}

std::vector<Item> items(const std::string& db, const std::string& agent) {
    return withDatabase(db, false, [&](Connection& conn) {
        std::vector<Item> items;
        const NoteItems stored = readNoteItems(conn, agentRow(conn, db, agent).id);
        for (std::size_t i = 0; i < stored.size(); ++i) {
            items.push_back(stored[i].item());
        }
        return items;
    });
}

NoteInfo noteInfo(const std::string& db, const std::string& agent) {
    return withDatabase(db, false, [&](Connection& conn) {
        const NoteRow row = agentRow(conn, db, agent);
        // Raised as a StorageError and not as an Error, so that withDatabase() adds the file's
        // path and the status text to it.
        if (!row.version) {
            throw StorageError(status::damaged, "note " + std::to_string(row.id) +
                                                    " has a version that is not an integer");
        }
        return NoteInfo{row.id, row.noteClass, row.name, *row.version, row.signer, row.signedAt};
    });
}

void setItem(const std::string& db, const std::string& agent, const Item& item) {
    if (item.name.empty()) {
        throw Error("an item needs a name");
    }
    editItems(db, agent, [&](const NoteItems& all) {
        // In place of the first of the name, or after the last item.
        const auto same = firstPlace(all, item.name);
        // The new item takes over the stored position, which is not the same thing as the index
        // *same. With items A, B, B, setting B removes index 1 and leaves the second B alone.
        return same ? NoteChange{{*same}, {{all[*same].position, item}}}
                    : NoteChange{{}, placedAfter(all.lastPosition(), {item})};
    });
}

void deleteItem(const std::string& db, const std::string& agent, const std::string& item) {
    editItems(db, agent, [&](const NoteItems& all) {
        // Every item of the name, as the runtime's item delete does.
        NoteChange change;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (sameItemName(all[i].name, item)) {
                // Collects indices into all, not stored positions: deleting X from X, Y, X gives 0
                // and 2.
                change.removed.push_back(i);
            }
        }
        // Throwing from inside the edit stops the change before anything is written, so a failed
        // delete does not raise the note's version.
        if (change.removed.empty()) {
            throw Error("agent '" + agent + "' has no item " + item);
        }
        return change;
    });
}

void setMode(const std::string& db, std::uint16_t mode) {
    withDatabase(db, true, [&](Connection& conn) { writeMode(conn, mode); });
}

// Damage comes back as a list of problems, empty for a sound file, while a file that cannot be
// examined raises Error. It does not use withDatabase(), because the size is checked on the raw
// bytes before SQLite opens the file.
std::vector<std::string> check(const std::string& db) {
    const std::string path = resolveAgainst(std::filesystem::current_path().string(), db);
    try {
        const UsableFile file = usableFile(path);
        std::ifstream in(file.path, std::ios::binary);
        std::array<unsigned char, fileHeaderSize> header{};
        in.read(reinterpret_cast<char*>(header.data()), header.size());
        // A file shorter than the header makes read() stop early; gcount() then limits the check
        // to the bytes that were really there.
        const auto got = static_cast<std::size_t>(in.gcount());
        const SizeCheck size =
            checkSize({header.data(), got},
                      static_cast<std::int64_t>(std::filesystem::file_size(file.path)));
        // A truncated file is reported by this one finding, and no connection is opened on it.
        if (size.cutShort) {
            return {describe(size)};
        }
        Connection conn(file.path, file.readOnly, defaultBusyTimeout);
        std::vector<std::string> problems;
        try {
            Query rows = conn.query("PRAGMA integrity_check");
            while (rows.step()) {
                // One result row can hold several lines. A row of "*** in database main ***"
                // followed by a page problem adds only the second line to the list.
                std::istringstream lines(rows.text(0));
                for (std::string line; std::getline(lines, line);) {
                    // SQLite heads the problems of each database it checks with its name.
                    if (!line.starts_with("*** in database ")) {
                        problems.push_back(line);
                    }
                }
            }
        } catch (const StorageError& error) {
            // Damage that stops the check itself, such as a schema that cannot be read.
            if (error.status() != status::damaged) {
                // Other failures, such as a lock held too long, say nothing about the file's
                // soundness; the outer handler turns them into an Error.
                throw;
            }
            // Problems found before the stop stay in the list, with this line after them.
            problems.push_back(std::string("the check stopped: ") + error.what());
        }
        // SQLite answers a sound file with the single row "ok", which becomes the empty list.
        return problems == std::vector<std::string>{"ok"} ? std::vector<std::string>{} : problems;
    } catch (const StorageError& error) {
        throw Error(path + ": " + describe(error));
    } catch (const std::filesystem::filesystem_error& error) {
        throw Error(path + ": " + error.code().message());
    }
}

bool hasAgent(const std::string& db, const std::string& agent) {
    // A missing agent is an answer here, not an error; a database that cannot be opened still
    // raises Error.
    return withDatabase(db, false,
                        [&](Connection& conn) { return findAgent(conn, agent).has_value(); });
}

bool hasItem(const std::string& db, const std::string& agent, const std::string& item) {
    return withDatabase(db, false, [&](Connection& conn) {
        const auto id = findAgent(conn, agent);
        // A missing agent gives false, where items() and noteInfo() would raise an Error through
        // agentRow().
        return id && firstNamed(readNoteItems(conn, *id), item).has_value();
    });
}

std::string textOf(const Item& item) {
    // Uses the same ';' separator as agents(), so the two texts can be compared directly.
    return valueText(item.type, item.data, ';');
}

}  // namespace nnotes::admin
