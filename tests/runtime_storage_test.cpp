// Database files: the open checks, paths, mode, read-only files and locks.
#include "support/files.h"
#include "support/runtime_fixture.h"
#include "support/sql_rows.h"

#include <gmock/gmock.h>

#include "nnotes/status.h"

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace nnotes;
namespace fs = std::filesystem;

namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

using StorageTest = DbFixture;

// The names in a directory with their bytes, to show that a refused open wrote nothing.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // Sorted by path, so two snapshots compare equal whatever order the directory is walked in. A
    // journal file left behind would show as an extra key.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // A directory has no bytes to read but still gets an entry, so one that appears or
        // vanishes is noticed.
        files[entry.path().string()] = entry.is_regular_file() ? readFile(entry.path()) : "";
    }
    return files;
}

void sqlite(const std::string& path, const char* sql) {
    EXPECT_EQ(sql_rows::runSql(path, sql), "");
}

TEST_F(StorageTest, BadFilesAreRefusedWithTheirOwnStatusAndLeftUnchanged) {
    struct Case {
        const char* what;
        std::function<std::string(const ScopedDir&)> make;  // answers the path to open
        nnStatus status;
    };
    const std::vector<Case> cases = {
        {"missing", [](const ScopedDir& d) { return d.file("none.db"); },
         nnotes::status::fileMissing},
        {"missing directory", [](const ScopedDir& d) { return d.file("no/such.db"); },
         nnotes::status::fileMissing},
        {"empty path", [](const ScopedDir&) { return std::string(); }, nnotes::status::fileMissing},
        {"directory",
         [](const ScopedDir& d) {
             fs::create_directory(d.file("sub"));
             return d.file("sub");
         },
         nnotes::status::isDirectory},
        {"no read bits",
         [](const ScopedDir& d) {
             admin::createDatabase(d.file("locked.db"));
             chmod(d.file("locked.db").c_str(), 0200);
             return d.file("locked.db");
         },
         nnotes::status::unreadable},
        {"text file",
         [](const ScopedDir& d) {
             writeFile(d.file("t.db"), "just some text\n");
             return d.file("t.db");
         },
         nnotes::status::notADatabase},
        {"empty file",
         [](const ScopedDir& d) {
             writeFile(d.file("e.db"), "");
             return d.file("e.db");
         },
         nnotes::status::notADatabase},
        {"foreign database",
         [](const ScopedDir& d) {
             sqlite(d.file("f.db"), "CREATE TABLE t(x)");
             return d.file("f.db");
         },
         nnotes::status::notADatabase},
        {"other version",
         [](const ScopedDir& d) {
             admin::createDatabase(d.file("v.db"));
             sqlite(d.file("v.db"), "UPDATE meta SET version = 2");
             return d.file("v.db");
         },
         nnotes::status::notADatabase},
        {"missing table",
         [](const ScopedDir& d) {
             admin::createDatabase(d.file("m.db"));
             sqlite(d.file("m.db"), "DROP TABLE items");
             return d.file("m.db");
         },
         nnotes::status::notADatabase},
        {"damaged schema",
         [](const ScopedDir& d) {
             admin::createDatabase(d.file("d.db"));
             std::string bytes = readFile(d.file("d.db"));
             bytes.replace(100, 300, 300, '\x7f');  // the schema table's page header and cells
             writeFile(d.file("d.db"), bytes);
             return d.file("d.db");
         },
         nnotes::status::damaged},
        {"a journal that is a directory",
         [](const ScopedDir& d) {
             admin::createDatabase(d.file("j.db"));
             fs::create_directory(d.file("j.db-journal"));
             return d.file("j.db");
         },
         nnotes::status::journalIsDirectory},
        {"cut inside its last page",
         [](const ScopedDir& d) {
             admin::createDatabase(d.file("c.db"));
             const std::string bytes = readFile(d.file("c.db"));
             writeFile(d.file("c.db"), bytes.substr(0, bytes.size() - 1000));
             return d.file("c.db");
         },
         nnotes::status::damaged},
        {"a page shorter than its header counts",
         [](const ScopedDir& d) {
             admin::createDatabase(d.file("p.db"));
             admin::populate(d.file("p.db"), 20, 20);
             const std::string bytes = readFile(d.file("p.db"));
             writeFile(d.file("p.db"), bytes.substr(0, bytes.size() - 4096));
             return d.file("p.db");
         },
         nnotes::status::damaged},
        {"path too long",
         [](const ScopedDir& d) {
             std::string path = d.path().string();
             while (path.size() <= 255) {
                 path += "/" + std::string(40, 'x');
             }
             fs::create_directories(fs::path(path).parent_path());
             admin::createDatabase(path);
             return path;
         },
         nnotes::status::pathTooLong},
    };
    for (const Case& c : cases) {
        ScopedDir scratch;
        const std::string path = c.make(scratch);
        const auto before = snapshot(scratch.path());
        nnDbHandle handle = 99;
        EXPECT_EQ(nnDbOpen(path.c_str(), &handle), c.status) << c.what;
        EXPECT_EQ(handle, 0U) << c.what;
        EXPECT_EQ(snapshot(scratch.path()), before) << c.what;
    }
}

TEST_F(StorageTest, DamageBeyondTheSchemaShowsWhenTheNoteIsRead) {
    admin::populate(db, 300, 0);
    std::string bytes = readFile(db);
    // Overwrites the last 4096 bytes, one page at SQLite's usual page size, and leaves the header
    // and schema at the front of the file alone. That is why the open below still succeeds.
    bytes.replace(bytes.size() - 4096, 4096, 4096, '\x55');
    writeFile(db, bytes);
    const nnDbHandle handle = openDb(db);  // no scan at open
    nnNoteId id = 0;
    nnStatus status = 0;
    // The last page holds some rows of notes, items or names; reading them all meets it.
    for (nnNoteId n = 1; n <= 300 && status == 0; ++n) {
        nnNoteHandle note = 0;
        status = nnNoteOpen(handle, n, 2, &note);
        nnNoteClose(note);
        if (status == 0) {
            // The lookup by name reads entries that opening a note by its id may not touch, so
            // both are needed to reach whichever rows the last page holds.
            status =
                nnDesignLookupExt(handle, ("Agent " + std::to_string(n)).c_str(), 512, 0, &id, 0);
        }
    }
    EXPECT_EQ(status, nnotes::status::damaged);
    nnDbClose(handle);
    EXPECT_EQ(readFile(db), bytes);
}

// Damage that a file's open does not meet, found by the runtime's and the admin API's reads alike.
TEST_F(StorageTest, DamageFoundAfterTheOpenIsTheDamagedStatus) {
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> cases = {
        {"a cell pointer past the end of its page",
         [](const std::string& file) {
             std::string bytes = readFile(file);
             // Dividing and multiplying by 4096 rounds the marker's offset down to the start of
             // its page: 9000 becomes 8192.
             const std::size_t page = bytes.find("marker of the items' page") / 4096 * 4096;
             ASSERT_EQ(bytes[page], '\x0A');  // an index leaf: the items are a table without rowid
             // The low byte of the page's cell count, enough for a page with so few items. The
             // cast keeps a count above 127 from turning negative.
             const auto cells = static_cast<unsigned char>(bytes[page + 4]);
             // The two-byte cell pointers follow the 8-byte page header, so with 5 cells the last
             // one starts at 16. Setting its high byte to 0xFF makes it at least 65280, far past
             // the end of a 4096-byte page.
             bytes[page + 8 + 2 * (cells - 1)] = '\xFF';
             writeFile(file, bytes);
         }},
        {"a table that lost a column",
         [](const std::string& file) {
             // All the tables are still there, so the open passes, but a statement that names the
             // old column can no longer be prepared.
             sqlite(file, "ALTER TABLE notes RENAME COLUMN signer TO signor");
         }},
    };
    for (const auto& [what, damage] : cases) {
        SCOPED_TRACE(what);
        ScopedDir scratch;
        const std::string file = scratch.file("d.db");
        admin::createDatabase(file);
        const nnNoteId id = admin::addAgent(file, {.name = "Report"});
        // Must be stored before the damage is done: the first case searches the file for this text
        // to find the page to spoil.
        admin::setItem(file, "Report", {"Marker", nnTypeText, "marker of the items' page"});
        damage(file);
        const std::string before = readFile(file);

        const nnDbHandle handle = openDb(file);
        nnNoteHandle note = 0;
        EXPECT_EQ(nnNoteOpen(handle, id, 2, &note), nnotes::status::damaged);
        nnNoteClose(note);
        nnDbClose(handle);
        // Wrapped in a lambda because the matcher has to make the call itself to catch what it
        // throws.
        EXPECT_THAT([&] { admin::items(file, "Report"); },
                    ThrowsMessage<admin::Error>(HasSubstr("Database file is damaged")));
        EXPECT_EQ(readFile(file), before);
    }
}

// A file cut anywhere inside its last page is refused as damaged by the runtime and the admin API,
// whatever its page size, and stays as it was.
TEST_F(StorageTest, EveryCutInsideTheLastPageIsRefusedAsDamaged) {
    const std::string fresh = dir.file("fresh.db");
    const std::string full = dir.file("full.db");
    const std::string small = dir.file("small.db");
    admin::createDatabase(fresh);
    admin::createDatabase(full);
    admin::populate(full, 50, 50);
    writeFile(small, readFile(full));
    sqlite(small, "PRAGMA page_size = 512; VACUUM;");
    for (const auto& [path, pageSize] :
         {std::pair{fresh, 4096U}, std::pair{full, 4096U}, std::pair{small, 512U}}) {
        const std::string whole = readFile(path);
        ASSERT_EQ(whole.size() % pageSize, 0U);
        const std::string cut = dir.file("cut.db");
        for (std::size_t size = whole.size() - pageSize + 1; size < whole.size(); ++size) {
            SCOPED_TRACE(path + " cut to " + std::to_string(size));
            writeFile(cut, whole.substr(0, size));
            nnDbHandle handle = 0;
            ASSERT_EQ(nnDbOpen(cut.c_str(), &handle), nnotes::status::damaged);
            ASSERT_THAT([&] { admin::agents(cut); },
                        ThrowsMessage<admin::Error>(HasSubstr("Database file is damaged")));
            ASSERT_EQ(readFile(cut).size(), size);
        }
    }
}

// Damage on a page that the save shares with other notes: two cells of another note overlap there.
// SQLite reads the saved note's items and would write the page through the damage; the file
// layer refuses the page, so the save fails as damage and the file stays as it was.
TEST_F(StorageTest, DamageBesideTheSavedNoteIsRefusedBeforeItSpreads) {
    struct Case {
        const char* what;
        bool damaged;
        // A cache of 2 pages, as the file's header may ask, and a save of 64 KiB more: SQLite
        // writes pages past the file's end before its commit, and must take them back.
        bool spills;
    };
    for (const Case& c : {Case{"sound", false, false}, Case{"damaged", true, false},
                          Case{"damaged, a small cache", true, true}}) {
        SCOPED_TRACE(c.what);
        ScopedDir scratch;
        const std::string file = scratch.file("d.db");
        admin::createDatabase(file);
        admin::addDocument(file, {{"Marker", nnTypeText, "before"}, {"Body", nnTypeText, "b"}});
        const nnNoteId id = admin::addAgent(file, {.name = "Report"});
        admin::addDocument(file, {{"Subject", nnTypeText, "after"}});
        std::string bytes = readFile(file);
        const std::size_t page = bytes.find("before") / 4096 * 4096;
        ASSERT_EQ(bytes[page], '\x0A');  // the items' one page, the first document's cells first
        if (c.damaged) {
            bytes.replace(page + 8, 2, bytes.substr(page + 10, 2));
        }
        if (c.spills) {
            bytes.replace(48, 4, std::string("\0\0\0\2", 4));
        }
        writeFile(file, bytes);

        const nnDbHandle handle = openDb(file);
        nnNoteHandle note = 0;
        ASSERT_EQ(nnNoteOpen(handle, id, 2, &note), 0);
        ASSERT_EQ(nnItemDelete(note, "$AssistFlags", 12), 0);
        if (c.spills) {
            const std::string body(65536, 'x');
            ASSERT_EQ(nnItemAppend(note, 0, "Body", 4, nnTypeText, body.data(), 65536), 0);
        }
        ASSERT_EQ(nnItemAppend(note, 0, "$AssistFlags", 12, nnTypeText, "E", 1), 0);
        EXPECT_EQ(nnNoteUpdate(note, 0), c.damaged ? nnotes::status::damaged : 0);
        nnNoteClose(note);
        nnDbClose(handle);
        EXPECT_EQ(readFile(file) == bytes, c.damaged);
        EXPECT_FALSE(fs::exists(file + "-journal"));
        if (c.damaged) {
            EXPECT_THAT(
                [&] {
                    admin::setItem(file, "Report", {"More", nnTypeText, "m"});
                },
                ThrowsMessage<admin::Error>(HasSubstr("Database file is damaged")));
            EXPECT_EQ(readFile(file), bytes);
        }
    }
}

// What the runtime's open answers for path, a file of this user's, once its owner may no longer
// read it, after the process opened and closed it while another of its connections read it; "not
// set up" when a step before that open failed.
std::string openAfterLosingRead(const std::string& path) {
    sqlite3* reader = nullptr;
    // A handle even when the open fails, to be closed.
    sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr);
    const bool reading = sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM notes", nullptr, nullptr,
                                      nullptr) == SQLITE_OK;
    nnDbHandle handle = 0;
    const nnStatus opened = nnDbOpen(path.c_str(), &handle);
    nnDbClose(handle);
    const bool unreadable = chmod(path.c_str(), 0060) == 0;
    const nnStatus reopened = nnDbOpen(path.c_str(), &handle);
    nnDbClose(handle);
    sqlite3_close(reader);
    return reading && opened == 0 && unreadable ? std::to_string(reopened) : "not set up";
}

// Two items of one note at one position, which only damage makes (the position is half the items'
// key), or items out of the order of their positions: a read of the note finds them, and no save
// could tell which item it removes; the note is damaged to every reader. Here the flags item's
// position, 1, becomes the trigger's, 0, and then the info item's, 2.
TEST_F(StorageTest, ItemsOutOfTheOrderOfTheirPositionsAreDamage) {
    const nnNoteId id = addAgent("Report", "AE");
    const std::string sound = readFile(db);
    // The flags item's record: its header's last six types come right before its name, which is
    // the record's first text; the position's type, 9 (the constant 1), becomes 8 (0), then 1 (a
    // byte whose value the record would need to hold: it is read as the name's first byte, '$').
    const std::size_t name = sound.find("$AssistFlags");
    ASSERT_NE(name, std::string::npos);
    ASSERT_EQ(sound[name - 5], '\x09');
    for (const char type : {'\x08', '\x01'}) {
        SCOPED_TRACE(int(type));
        std::string bytes = sound;
        bytes[name - 5] = type;
        writeFile(db, bytes);
        const nnDbHandle handle = openDb(db);
        nnNoteHandle note = 0;
        EXPECT_EQ(nnNoteOpen(handle, id, 2, &note), nnotes::status::damaged);
        nnAgentHandle agent = 0;
        EXPECT_EQ(AgentOpen(handle, id, &agent), nnotes::status::damaged);
        nnDbClose(handle);
        EXPECT_THAT(
            [&] {
                admin::setItem(db, "Report", {"More", nnTypeText, "m"});
            },
            ThrowsMessage<admin::Error>(HasSubstr("Database file is damaged")));
        EXPECT_EQ(readFile(db), bytes);
    }
}

// The checks a process's own rights decide: run as another user when this one is root. Two
// files whose mode bits let someone read them, but not this user: another user's, and this
// user's own, whose read bit went after the process had opened it. SQLite would refuse the first
// by itself. The second it does not open again: it takes the descriptor it kept when a connection
// closed while another connection of the process held a lock on the file. Only the check
// refuses that one.
TEST_F(StorageTest, AFileThisUserMayNotReadIsRefusedAsUnreadable) {
    const std::string file = dir.file("group-only.db");
    admin::createDatabase(file);
    // Read bits for the group alone, and a directory anyone may pass through.
    ASSERT_EQ(chmod(file.c_str(), 0060), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string own = dir.file("own.db");
    admin::createDatabase(own);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
    }

    // What this process, or a child that became nobody, gets from the opens: the status and the
    // admin API's message for the other's file, the status for its own.
    auto openAsUser = [&] {
        nnDbHandle handle = 0;
        std::string result = std::to_string(nnDbOpen(file.c_str(), &handle));
        nnDbClose(handle);
        try {
            admin::agents(file);
        } catch (const admin::Error& error) {
            result += std::string(" ") + error.what();
        }
        return result + "; " + openAfterLosingRead(own);
    };
    std::string result;
    if (geteuid() != 0) {
        result = openAsUser();
    } else {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(out[0]);
            const bool dropped =
                setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
            const std::string text = dropped ? openAsUser() : "cannot drop root";
            const bool written =
                write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
            _exit(written ? 0 : 1);
        }
        close(out[1]);
        char buffer[512];
        ssize_t n = 0;
        while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
            result.append(buffer, static_cast<std::size_t>(n));
        }
        close(out[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        if (result == "cannot drop root") {
            GTEST_SKIP() << "neither a user other than root nor able to become one";
        }
    }
    const std::string unreadable = std::to_string(nnotes::status::unreadable);
    EXPECT_EQ(result, unreadable + " " + file + ": Database file cannot be read; " + unreadable);
}

TEST_F(StorageTest, PathsAreCanonicalAndSplitAgainstTheDataDirectory) {
    fs::create_directory(dir.file("data"));
    admin::createDatabase(dir.file("data/inside.db"));
    fs::create_symlink(dir.file("data"), dir.file("link"));
    // The data directory is given by its symlink, so the first two cases hold only if the link is
    // resolved. The settings are in place before the runtime starts.
    nnotes::testbed::reset(settings({.data = dir.file("link")}));
    ASSERT_EQ(nnRuntimeStart(0, nullptr), 0);

    // The temporary directory may itself lie behind a symlink, so the expected paths are resolved
    // as well.
    const std::string canonicalDir = fs::canonical(dir.path()).string();
    struct Case {
        std::string open;
        std::string canonical;
        std::string file;
    };
    // A file below the data directory splits to its relative name, and one outside it, such as
    // sample.db, keeps its full path. The second case also has to lose its dot parts.
    const std::vector<Case> cases = {
        {"inside.db", canonicalDir + "/data/inside.db", "inside.db"},
        {"./x/../inside.db", canonicalDir + "/data/inside.db", "inside.db"},
        {dir.file("sample.db"), canonicalDir + "/sample.db", canonicalDir + "/sample.db"},
    };
    for (const Case& c : cases) {
        // Resolving ".." through the file system needs the directory before it to exist.
        if (c.open.find("x/") != std::string::npos) {
            fs::create_directories(dir.file("data/x"));
        }
        const nnDbHandle handle = openDb(c.open);
        char path[256] = {};
        ASSERT_EQ(nnDbPath(handle, path, nullptr), 0);
        EXPECT_EQ(path, c.canonical);
        char file[256] = {};
        // Filled beforehand, so the empty string expected below shows that the split wrote to it.
        char server[256] = "junk";
        ASSERT_EQ(nnPathSplit(path, server, nullptr, file), 0);
        EXPECT_EQ(file, c.file);
        EXPECT_STREQ(server, "");
        nnDbClose(handle);
    }
    nnRuntimeStop();
}

TEST_F(StorageTest, PathSplitLeavesAFilePartTooLongForItsBufferEmpty) {
    std::string path;
    // Starting from nothing, six rounds give 246 characters and the seventh gives 287, too many
    // for the 256-byte buffer. The path need not exist, since the split is expected to fail on
    // length alone.
    while (path.size() <= 255) {
        path += "/" + std::string(40, 'x');
    }
    char file[256];
    // With no zero byte in the buffer beforehand, the terminator checked below must come from the
    // call.
    std::fill(std::begin(file), std::end(file), '#');
    EXPECT_EQ(nnPathSplit(path.c_str(), nullptr, nullptr, file), nnotes::status::pathTooLong);
    EXPECT_EQ(file[0], '\0');
}

TEST_F(StorageTest, ModeIsOneUnlessSetOtherwise) {
    std::uint16_t mode = 0;
    nnDbHandle handle = openDb(db);
    EXPECT_EQ(nnDbMode(handle, &mode), 0);
    EXPECT_EQ(mode, 1);
    nnDbClose(handle);
    admin::setMode(db, 7);
    handle = openDb(db);
    EXPECT_EQ(nnDbMode(handle, &mode), 0);
    EXPECT_EQ(mode, 7);
    nnDbClose(handle);
    // A closed handle is refused, and is not answered with the mode it last had.
    EXPECT_EQ(nnDbMode(handle, &mode), nnotes::status::badHandle);
}

TEST_F(StorageTest, ReadOnlyFileOpensAndItsUpdateFails) {
    const nnNoteId id = addAgent("Report", "E");
    chmod(db.c_str(), 0444);
    // Taken after the agent is added and the mode changed, so that the comparison at the end
    // covers the open and the failed update, including any journal file left beside the database.
    const auto before = snapshot(dir.path());
    const nnDbHandle handle = openDb(db);
    nnNoteHandle note = 0;
    ASSERT_EQ(nnNoteOpen(handle, id, 2, &note), 0);
    // Succeeds on a read-only file because the item is removed from the note in memory; the file
    // is first written at the update.
    EXPECT_EQ(nnItemDelete(note, "$AssistFlags", 12), 0);
    EXPECT_EQ(nnNoteUpdate(note, 0), nnotes::status::readOnly);
    nnNoteClose(note);
    nnDbClose(handle);
    EXPECT_EQ(snapshot(dir.path()), before);
}

TEST_F(StorageTest, UpdateWaitsForALockAndGivesBusyWhenItOutlastsTheWait) {
    const nnNoteId id = addAgent("Report");
    sqlite3* other = nullptr;
    // A separate SQLite connection plays the part of another process holding the file.
    ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    const nnDbHandle handle = openDb(db);
    nnNoteHandle note = 0;
    ASSERT_EQ(nnNoteOpen(handle, id, 2, &note), 0);

    // Short, so that the busy status comes quickly while the other connection keeps its lock.
    nnotes::testbed::setBusyTimeout(std::chrono::milliseconds(50));
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(nnNoteUpdate(note, 0), nnotes::status::busy);

    // Far longer than the 100 milliseconds before the lock is released, so the update succeeds by
    // waiting and a slow machine has room to spare.
    nnotes::testbed::setBusyTimeout(std::chrono::seconds(10));
    std::thread release([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(nnNoteUpdate(note, 0), 0);
    // The commit has to be finished before its connection is closed, and a thread destroyed
    // without a join would end the program.
    release.join();
    sqlite3_close(other);
    nnNoteClose(note);
    nnDbClose(handle);
    // One step up from the version 1 of a new note: the update that gave busy did not count.
    EXPECT_EQ(admin::noteInfo(db, "Report").version, 2);
}

}  // namespace
