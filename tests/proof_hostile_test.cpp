// Hostile input through the built programs: agent names and database paths that hold printf
// directives, quotes, SQL, non-ASCII bytes or 64 KiB of text, and files that are no usable
// database. Each is taken as plain data: it works, or fails with one clear line and leaves every
// file as it was.
#include "nnotes/status.h"
#include "support/files.h"
#include "support/kelvo_run.h"
#include "support/proof.h"
#include "support/runtime_fixture.h"
#include "support/runtime_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sqlite3.h>

namespace {

using namespace proof;

namespace fs = std::filesystem;

using nnotes::status::damaged;
using nnotes::status::designNotFound;
using nnotes::status::fileMissing;
using nnotes::status::isDirectory;
using nnotes::status::notADatabase;
using nnotes::status::pathTooLong;
using nnotes::status::readOnly;

// makeDb puts this agent into each database it makes. It is the bystander when a hostile name is
// toggled, and the one toggled when the path is what is being tested.
const std::string plainAgent = "Plain Agent";

// The 7-byte piece is added whole until the length reaches 65536, so the result runs slightly
// over: 9363 repeats give 65541 bytes.
std::string longText() {
    std::string text;
    while (text.size() < 64 * 1024) {
        text += "%s%n%x ";
    }
    return text;
}

// One hostile string with its label for the test trace. text is what goes on the command line and
// into the database; logged differs from it only where a control character must show up escaped.
struct Named {
    const char* what;
    std::string text;
    std::string logged;  // as a log line shows it: control characters as \xHH
};

// The list is built once on the first call and shared by reference, so a test that needs more
// entries has to copy it. Only the tab entry has a differing logged form; the UTF-8 bytes are
// expected unchanged.
const std::vector<Named>& hostileNames() {
    static const std::vector<Named> names = {
        {"printf directives", "%s%n%x%p%%", "%s%n%x%p%%"},
        {"quotes", "it's a \"quoted\" `name`", "it's a \"quoted\" `name`"},
        {"SQL", "x'; DROP TABLE notes; --", "x'; DROP TABLE notes; --"},
        {"non-ASCII", "Z\xC3\xA4hlwerk \xE2\x9C\x93 \xE5\x90\x8D",
         "Z\xC3\xA4hlwerk \xE2\x9C\x93 \xE5\x90\x8D"},
        {"blanks and tabs", "  spaced\tname  ", "  spaced\\x09name  "},
        {"64 KiB", longText(), longText()},
    };
    return names;
}

class HostileInput : public RuntimeTest {
protected:
    // A database at path with the plain agent and, if given, one more scheduled agent "AB".
    static void makeDb(const std::string& path, const std::string& extraAgent = "") {
        // The database comes first because both agents are added to it by path. An empty
        // extraAgent means none, so this helper cannot add an agent whose name is empty.
        nnotes::admin::createDatabase(path);
        nnotes::admin::addAgent(path, {.name = plainAgent, .flags = "AB"});
        if (!extraAgent.empty()) {
            nnotes::admin::addAgent(path, {.name = extraAgent, .flags = "AB"});
        }
    }

    // Each run logs to a file of its own, beside the databases.
    KelvoRun toggle(const std::string& db, const std::string& agent) {
        // The counter is raised before use, giving run-1.log, run-2.log and so on. A fresh log per
        // run is what lets the expect helpers demand exactly one line, whatever earlier runs
        // wrote.
        return runKelvo({"-d", db, "-a", agent, "--toggle"},
                        {.dataDir = data, .logFile = "run-" + std::to_string(++runs) + ".log"});
    }

    // One run that failed cleanly: exit 255, nothing on stdout, one error line, no leak report.
    static void expectOneError(const KelvoRun& run, nnStatus status, const std::string& context,
                               const std::string& unit) {
        EXPECT_EQ(run.result.exitCode, 255);
        EXPECT_EQ(run.result.out, "");
        EXPECT_FALSE(run.shutdownReport) << run.result.err;
        // This must be an ASSERT, since the next check reads log[0]. It leaves only this helper;
        // the calling test goes on with its next case.
        ASSERT_EQ(run.log.size(), 1u);
        EXPECT_TRUE(isNotesErrorLine(run.log[0], status, context, unit))
            << run.log[0].substr(0, 300);
    }

    // Checks a successful toggle from both sides: the log line, which uses loggedAgent and dbPart,
    // and the flags read back from file under the raw agent name. The agent must start with the
    // "AB" that makeDb stores, as the expected result is "ABE".
    static void expectToggledOn(const KelvoRun& run, const std::string& agent,
                                const std::string& loggedAgent, const std::string& dbPart,
                                const std::string& file) {
        EXPECT_EQ(run.result.exitCode, 0) << run.result.err.substr(0, 300);
        EXPECT_EQ(run.result.out, "");
        EXPECT_FALSE(run.shutdownReport) << run.result.err;
        EXPECT_EQ(run.log, std::vector<std::string>{actionLine(loggedAgent, dbPart, true)});
        const StoredFlags stored = storedFlags(file, agent);
        EXPECT_EQ(stored.count, 1);
        EXPECT_EQ(stored.value, "ABE");
    }

    int runs = 0;
    // The initialiser runs while the fixture is constructed, so the directory exists before a test
    // body builds a path from it.
    std::string data = [this] {
        fs::create_directory(dir.path() / "data");
        return dir.file("data");
    }();
};

TEST_F(HostileInput, AgentNamesAreLookedUpAndLoggedAsTheyStand) {
    for (const auto& [what, name, logged] : hostileNames()) {
        SCOPED_TRACE(what);
        const std::string file = data + "/" + dbName;
        // Every pass reuses one path, so the previous pass's database has to go first. On the
        // first pass there is nothing to remove, which fs::remove reports without throwing.
        fs::remove(file);
        makeDb(file, name);
        expectToggledOn(toggle(dbName, name), name, logged, dbName, file);
        // The other agent must keep its flags, which shows that the name, SQL text included,
        // selected one row and no more.
        EXPECT_EQ(storedFlags(file, plainAgent).value, "AB");
    }
}

TEST_F(HostileInput, MissingAgentNamesAppearLiterallyInTheLookupError) {
    const std::string file = data + "/" + dbName;
    // Only the plain agent is added, so every name tried below is missing. No run may change the
    // file, hence one snapshot serves all passes.
    makeDb(file);
    const std::string before = readFile(file);
    // Copied because the shared list is const. The empty name joins only here, where no agent of
    // that name has to be created.
    std::vector<Named> names = hostileNames();
    names.push_back({"empty", "", ""});
    for (const auto& [what, name, logged] : names) {
        SCOPED_TRACE(what);
        expectOneError(toggle(dbName, name), designNotFound, lookupContext(logged),
                       "cNotesAgent.cpp");
        EXPECT_EQ(readFile(file), before);
    }
}

TEST_F(HostileInput, DatabasePathsNameTheFileTheyLeadTo) {
    fs::create_directories(dir.path() / "outside");
    fs::create_directories(fs::path(data) / "sub");
    // Only the directory is made canonical, because canonical needs an existing path and the
    // database is not there yet. Links in the temporary path are resolved since the log line is
    // expected to show the real location.
    const std::string outside = fs::canonical(dir.path() / "outside").string() + "/" + dbName;
    // typed is the argument given to the program, file is where the test makes and reads the
    // database, and dbPart is how the log names it: relative to data for a file inside it, the
    // full path for one outside.
    struct PathCase {
        std::string what, typed, file, dbPart;
    };
    std::vector<PathCase> cases;
    for (const auto& [what, name, logged] : hostileNames()) {
        // This drops the 64 KiB entry alone. None of the other names holds a slash, so each
        // becomes a single file directly in data.
        if (name.size() < 200) {  // a file name holds at most 255 bytes
            cases.push_back({what, name + ".db", data + "/" + name + ".db", logged + ".db"});
        }
    }
    cases.push_back({"dot-dot inside", "sub/../agents.db", data + "/agents.db", "agents.db"});
    cases.push_back({"dot-dot outside", "../outside/agents.db", outside, outside});
    cases.push_back({"absolute", data + "/abs.db", data + "/abs.db", "abs.db"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeDb(c.file);
        expectToggledOn(toggle(c.typed, plainAgent), plainAgent, plainAgent, c.dbPart, c.file);
    }

    // A link is followed: the file behind it changes and is the one named in the line.
    makeDb(data + "/real.db");
    // The target is relative and is resolved from the link's own directory, so it leads to
    // data/real.db.
    fs::create_symlink("real.db", data + "/link.db");
    expectToggledOn(toggle("link.db", plainAgent), plainAgent, plainAgent, "real.db",
                    data + "/real.db");
    // is_symlink looks at the link itself, so this fails if saving replaced the link with a
    // regular file.
    EXPECT_TRUE(fs::is_symlink(data + "/link.db"));
}

// Overwrites the page that holds the given table's rows with bytes that are no page at all.
void damageTable(const std::string& file, const char* table) {
    sqlite3* conn = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(conn, "SELECT rootpage FROM sqlite_schema WHERE name = ?", -1, &stmt,
                       nullptr);
    sqlite3_bind_text(stmt, 1, table, -1, SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    const long page = sqlite3_column_int64(stmt, 0);
    // The statement must be finalized first, or sqlite3_close refuses with SQLITE_BUSY and leaves
    // the connection open.
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
    const long pageSize = 4096;
    std::string bytes = readFile(file);
    // Pages count from 1, so root page 3 covers bytes 8192 to 12287 when pages are 4096 bytes. The
    // file must reach beyond that page. Page 1, with the SQLite header and schema, is not touched,
    // so the file still looks like a database.
    ASSERT_GT(static_cast<long>(bytes.size()), page * pageSize);
    std::fill_n(bytes.begin() + (page - 1) * pageSize, pageSize, '\xA5');
    writeFile(file, bytes);
}

TEST_F(HostileInput, UnusableDatabasesFailWithOneLineAndStayAsTheyWere) {
    struct FileCase {
        std::string what, typed;
        std::function<void(const std::string& file)> make;  // makes the file at data/typed
        nnStatus status;
        std::string context, unit;
        bool opens;  // the runtime opens it, and only the save is refused
    };
    // Each directory name stays below the 255-byte limit for one name, but together with their
    // slashes they take 243 bytes, and data and the file name push the whole path past 255.
    const std::string deepDir = data + "/" + std::string(120, 'd') + "/" + std::string(120, 'e');
    const std::string tooLong(64 * 1024, 'p');
    const std::vector<FileCase> cases = {
        {"missing", "nosuch.db", nullptr, fileMissing, "nosuch.db", "cpp_db.cpp", false},
        {"empty path", "", nullptr, fileMissing, "", "cpp_db.cpp", false},
        {"directory", "adir", [](const std::string& f) { fs::create_directory(f); }, isDirectory,
         "adir", "cpp_db.cpp", false},
        {"empty file", "empty.db", [](const std::string& f) { writeFile(f, ""); }, notADatabase,
         "empty.db", "cpp_db.cpp", false},
        {"not a database", "notes.txt",
         [](const std::string& f) { writeFile(f, "SQLite format 3? no, a shopping list\n"); },
         notADatabase, "notes.txt", "cpp_db.cpp", false},
        {"some other SQLite file", "other.db",
         [](const std::string& f) {
             // A valid SQLite file that even has a table called notes, yet it is expected to be
             // refused as notADatabase.
             sqlite3* conn = nullptr;
             sqlite3_open(f.c_str(), &conn);
             sqlite3_exec(conn, "CREATE TABLE notes (x); INSERT INTO notes VALUES (1)", nullptr,
                          nullptr, nullptr);
             sqlite3_close(conn);
         },
         notADatabase, "other.db", "cpp_db.cpp", false},
        {"damaged meta page", "damaged-meta.db",
         [](const std::string& f) {
             makeDb(f);
             damageTable(f, "meta");
         },
         damaged, "damaged-meta.db", "cpp_db.cpp", false},
        {"damaged item page", "damaged-items.db",
         [](const std::string& f) {
             makeDb(f);
             damageTable(f, "items");
         },
         damaged, "", "cpp_note.cpp", false},
        {"read-only file", "readonly.db",
         [](const std::string& f) {
             makeDb(f);
             fs::permissions(f, fs::perms::owner_read | fs::perms::group_read |
                                    fs::perms::others_read);
         },
         readOnly, "", "cpp_note.cpp", true},
        {"64 KiB path", tooLong, nullptr, pathTooLong, tooLong, "cpp_db.cpp", false},
        {"canonical path past 255 bytes", "deep.db",
         [&](const std::string& f) {
             fs::create_directories(deepDir);
             makeDb(f);  // made where the stand-in can, then moved out of its reach
             fs::rename(f, deepDir + "/" + dbName);
             fs::create_symlink(deepDir + "/" + dbName, f);
         },
         pathTooLong, "deep.db", "cpp_db.cpp", false},
    };
    // The cases share one data directory and their files stay there, so typed names must be
    // unique. The scan at the end then covers what all of them left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = data + "/" + c.typed;
        if (c.make) {
            c.make(file);
        }
        // Follows links, so deep.db counts as regular and the file behind it is compared. Missing
        // paths and the directory have no content to compare.
        const bool regular = c.make && fs::is_regular_file(file);
        const std::string before = regular ? readFile(file) : "";

        expectOneError(toggle(c.typed, plainAgent), c.status, c.context, c.unit);
        if (regular) {
            EXPECT_EQ(readFile(file), before);
        }

        // The notesdb program must refuse the same files with one line of its own and exit code 1.
        // The read-only file is left out because it can be opened and only saving to it fails.
        if (!c.opens) {
            RunOptions options;
            options.env["NNOTES_DATA"] = data;
            const RunResult listed =
                runProcess({builtProgram("notesdb"), "agents", c.typed}, options);
            EXPECT_EQ(listed.exitCode, 1);
            EXPECT_EQ(splitLines(listed.err).size(), 1u);
            EXPECT_TRUE(listed.err.starts_with("notesdb: ")) << listed.err.substr(0, 200);
            if (regular) {
                EXPECT_EQ(readFile(file), before);
            }
        }
    }
    // Nothing was left behind beside the files: no journal, no new database.
    for (const auto& entry : fs::directory_iterator(data)) {
        // SQLite names its rollback journal after the database with "-journal" added, and creates
        // a missing database if opened with the create flag; either would show up here.
        EXPECT_FALSE(entry.path().string().ends_with("-journal")) << entry.path();
        EXPECT_NE(entry.path().filename(), "nosuch.db");
    }
}

}  // namespace
