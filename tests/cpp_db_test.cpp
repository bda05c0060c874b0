// cNSFDb against the stand-in: opening with and without a required mode, every open failure,
// the file name, and that each database is closed exactly once.
#include "cpp_db.h"

#include "cNotesErr.h"
#include "nnotes/status.h"
#include "nnotes/admin.h"
#include "nnotes/testbed.h"
#include "support/journal.h"
#include "support/runtime_fixture.h"
#include "support/runtime_text.h"
#include "support/scoped_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace admin = nnotes::admin;
namespace status = nnotes::status;
using Lines = std::vector<std::string>;

// The journal's entries for the database operations alone.
Lines dbCalls() {
    // The order of the entries is kept, so a test can compare the whole sequence of calls. A
    // database call whose label is missing from this list would go unnoticed.
    return linesOf(nnotes::testbed::journal(),
                   {"dbOpen", "dbMode", "dbPath", "pathSplit", "dbClose"});
}

class DbTest : public RuntimeTest {
protected:
    // The fixture starts the runtime and provides a.db, which the tests then open by its bare
    // name.
    DbTest() : RuntimeTest({.start = true, .db = "a.db"}) {}
};

TEST_F(DbTest, OpensInTheRequiredModeAndClosesOnce) {
    {
        cNSFDb db;
        EXPECT_EQ(db.handle(), 0u);
        // The second argument is the mode the database must have; a.db answers 1, so the open
        // succeeds.
        db.open("a.db", 1);
        EXPECT_NE(db.handle(), 0u);
        EXPECT_EQ(db.fileName(), "a.db");
        db.close();
        EXPECT_EQ(db.handle(), 0u);
        EXPECT_EQ(db.fileName(), "");
        // The database is already closed, so neither this call nor the destructor at the end of
        // the block may add another dbClose.
        db.close();
    }
    // The path is asked for only when fileName is called on an open database. The second fileName,
    // after the close, answers from nothing held, so dbPath appears once although the name was
    // read twice.
    EXPECT_EQ(dbCalls(), (Lines{"dbOpen 0", "dbMode 0", "dbPath 0", "pathSplit 0", "dbClose"}));
}

// Each call gets the handle the open answered; the path split gets the canonical path that the
// path query wrote, and neither the server nor the port is asked for.
TEST_F(DbTest, CallsGetTheHandleAndThePaths) {
    // Resolved up front, because the directory may be reached through a symbolic link while the
    // path query writes the resolved path.
    const std::string canonical = std::filesystem::canonical(dir.file("a.db")).string();
    // Declared outside the block, since the dbClose entry is written by the destructor at its end
    // and is compared with this handle afterwards.
    std::string handle;
    {
        cNSFDb db;
        db.open("a.db", 1);
        handle = std::to_string(db.handle());
        EXPECT_EQ(db.fileName(), "a.db");
    }
    // Answers the entry's text only if the call was made exactly once. Otherwise it answers the
    // number of calls, so a missing or repeated call shows in the failed comparison.
    const auto call = [](const char* label) {
        const auto found = callsOf(label);
        return found.size() == 1 ? found.front().text() : "calls: " + std::to_string(found.size());
    };
    EXPECT_EQ(call("dbOpen"), "dbOpen 0 path=\"a.db\" db=set *db=" + handle);
    EXPECT_EQ(call("dbMode"), "dbMode 0 db=" + handle + " mode=set *mode=1");
    EXPECT_EQ(call("dbPath"),
              "dbPath 0 db=" + handle + " buffer=set reserved=null *buffer=\"" + canonical + "\"");
    EXPECT_EQ(call("pathSplit"), "pathSplit 0 path=\"" + canonical +
                                     "\" server=null port=null file=set *file=\"a.db\"");
    EXPECT_EQ(call("dbClose"), "dbClose db=" + handle);
}

// Outside the data directory the file name is the whole canonical path: at its longest, 255
// characters, it fills the path buffer and the name to the last byte.
TEST_F(DbTest, FileNameOfTheLongestPathOutsideTheDataDirectory) {
    ScopedDir other;
    std::string path = std::filesystem::canonical(other.path()).string();
    // Each round adds a slash and 100 characters, and the loop ends with 3 to 103 characters left
    // for a slash and a file name. A base path of 40 leaves 215, then 114, then 13, so the file
    // name gets 12. The subtraction is unsigned, so the base path must not be longer than 255.
    while (255 - path.size() > 103) {
        path.append("/").append(100, 'd');
        std::filesystem::create_directory(path);
    }
    const std::size_t fileLength = 255 - path.size() - 1;
    path.append("/").append(fileLength, 'f');
    ASSERT_EQ(path.size(), 255u);
    admin::createDatabase(path);
    cNSFDb db;
    db.open(path.c_str(), 1);
    EXPECT_EQ(db.fileName(), path);
}

TEST_F(DbTest, FileNameIsThePathInsideTheDataDirectory) {
    std::filesystem::create_directory(dir.path() / "sub");
    admin::createDatabase(dir.file("sub/b.db"));
    cNSFDb db;
    // Opened by its full path, yet the name comes back relative to the data directory, with the
    // subdirectory kept.
    db.open(dir.file("sub/b.db").c_str(), 1);
    EXPECT_EQ(db.fileName(), "sub/b.db");
}

TEST_F(DbTest, RequiredModeZeroSkipsTheModeQuery) {
    // Gives the database a mode other than the 1 used elsewhere, to show that a required mode of 0
    // accepts it.
    admin::setMode(dir.file("a.db"), 7);
    cNSFDb db;
    db.open("a.db", 0);
    // Compared before mode() is called, so that nothing mode() asks of the runtime can appear in
    // the list.
    EXPECT_EQ(dbCalls(), (Lines{"dbOpen 0"}));
    EXPECT_EQ(db.mode(), 7);
}

TEST_F(DbTest, OpenOfAHeldDatabaseClosesItFirst) {
    admin::createDatabase(dir.file("b.db"));
    cNSFDb db;
    db.open("a.db", 1);
    db.open("b.db", 1);
    EXPECT_EQ(db.fileName(), "b.db");
    // Only b.db is still held; a second resource here would be a.db left open.
    EXPECT_EQ(nnotes::testbed::openResources().size(), 1u);
    // The close stands before the second dbOpen, so the old database is released first and not
    // after the new one has opened.
    EXPECT_EQ(dbCalls(), (Lines{"dbOpen 0", "dbMode 0", "dbClose", "dbOpen 0", "dbMode 0",
                                "dbPath 0", "pathSplit 0"}));
}

// One way for an open to fail: the path to open, the fault plan to set and the status the
// exception must carry.
struct OpenFailure {
    const char* what;
    const char* path;
    const char* faults;
    nnStatus status;
};

TEST_F(DbTest, FailedOpenRaisesWithThePathAndHoldsNothing) {
    admin::createDatabase(dir.file("mode2.db"));
    admin::setMode(dir.file("mode2.db"), 2);
    std::ofstream(dir.file("junk.db")) << "not a database\n";
    // The %s%n in the first path must come back unchanged in the message, which shows that the
    // path is inserted as plain text and not used as a format. The last status, 0xA345, is
    // reported in full, while its text <23:45> leaves out the top bit.
    const OpenFailure failures[] = {
        {"missing file", "missing %s%n.db", "", status::fileMissing},
        {"not a database", "junk.db", "", status::notADatabase},
        {"wrong mode", "mode2.db", "", nnStatusWrongMode},
        {"runtime fault", "a.db", "dbOpen=0xA345", 0xA345},
    };
    std::vector<std::uint32_t> lines;
    for (const OpenFailure& f : failures) {
        ASSERT_TRUE(nnotes::testbed::setFaultPlan(f.faults)) << f.what;
        cNSFDb db;
        try {
            db.open(f.path, 1);
            // Records the failure without leaving the test, so the remaining rows still run; FAIL
            // would return here.
            ADD_FAILURE() << f.what << ": opened";
        } catch (const cNotesErr& e) {
            const std::string text = f.status == nnStatusWrongMode ? "<02:01>"
                                     : f.status == 0xA345          ? "<23:45>"
                                                                   : runtimeText(f.status);
            EXPECT_EQ(e.status(), f.status) << f.what;
            EXPECT_EQ(e.what(), text + " " + f.path + errorTag("cpp_db.cpp", e.line())) << f.what;
            // Gathers the source line of each exception, to compare them after the loop.
            lines.push_back(e.line());
        }
        // Checked while db is still in scope, so the failed open itself must have let go and not
        // the destructor. This matters for the wrong mode, where the database had opened before
        // its mode was found not to fit.
        EXPECT_EQ(db.handle(), 0u) << f.what;
        EXPECT_EQ(nnotes::testbed::openResources(), Lines{}) << f.what;
    }
    // Also makes sure that lines.front() below has an element to read.
    ASSERT_EQ(lines.size(), 4u);
    // One raise site for all of them.
    EXPECT_EQ(lines, std::vector<std::uint32_t>(lines.size(), lines.front()));
}

TEST_F(DbTest, EmptyPathFailsWithTwoSpacesBeforeTheTag) {
    cNSFDb db;
    try {
        db.open("", 1);
        FAIL() << "opened";
    } catch (const cNotesErr& e) {
        ASSERT_NE(e.status(), 0);
        // The text, one blank and nothing for the path come before the tag, which starts with a
        // blank of its own; hence the two spaces.
        EXPECT_EQ(e.what(), runtimeText(e.status()) + " " + errorTag("cpp_db.cpp", e.line()));
    }
    const Lines calls = dbCalls();
    // One entry means that the failed open was not followed by a mode query.
    ASSERT_EQ(calls.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this checks the label
    // and leaves the status open.
    EXPECT_EQ(calls.front().rfind("dbOpen ", 0), 0u);
}

TEST_F(DbTest, FailedModeQueryKeepsTheDatabaseUntilItsOwnerCloses) {
    ASSERT_TRUE(nnotes::testbed::setFaultPlan("dbMode=0x1109"));
    std::uint32_t modeLine = 0;
    {
        cNSFDb db;
        try {
            db.open("a.db", 1);
            FAIL() << "opened";
        } catch (const cNotesErr& e) {
            EXPECT_EQ(e.status(), status::badHandle);
            // Unlike a failed open, this message does not carry the path.
            EXPECT_EQ(e.what(),
                      runtimeText(status::badHandle) + " " + errorTag("cpp_db.cpp", e.line()));
            modeLine = e.line();
        }
        // Here the open succeeded and only the query failed, so the object keeps its handle. The
        // destructor at the end of the block then writes the single dbClose.
        EXPECT_NE(db.handle(), 0u);
        EXPECT_EQ(nnotes::testbed::openResources().size(), 1u);
    }
    // 4361 is the planned 0x1109 in decimal.
    EXPECT_EQ(dbCalls(), (Lines{"dbOpen 0", "dbMode 4361", "dbClose"}));

    // A different raise site from the open's.
    nnotes::testbed::clearFaultPlan();
    // With the fault plan cleared, the missing file is the only reason left for this open to fail.
    try {
        cNSFDb db;
        db.open("missing.db", 1);
        ADD_FAILURE() << "opened";
    } catch (const cNotesErr& e) {
        EXPECT_NE(e.line(), modeLine);
    }
}

TEST_F(DbTest, FileNameNeverRaises) {
    // The plan leaves dbOpen and dbMode alone, so the open succeeds and only the name lookup meets
    // the failures.
    ASSERT_TRUE(nnotes::testbed::setFaultPlan("dbPath=0x1109,pathSplit=0x1109"));
    cNSFDb db;
    db.open("a.db", 1);
    EXPECT_EQ(db.fileName(), "");
}

}  // namespace
