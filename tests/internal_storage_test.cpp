// The storage layer from inside: which SQLite results are damage, and the read-back that a save
// must pass before it commits.
#include "storage/schema.h"
#include "storage/sqlite.h"
#include "support/runtime_fixture.h"

#include "nnotes/status.h"

#include <sqlite3.h>

#include <chrono>

namespace {

using namespace nnotes::detail;
using namespace std::chrono_literals;
namespace status = nnotes::status;

TEST(StatusFor, DamageShortReadsAndBrokenConstraintsAreTheDamagedStatusAndAReadIsNoWrite) {
    constexpr nnStatus fallback = 0x1234;
    const std::vector<std::pair<int, nnStatus>> cases = {
        {SQLITE_CORRUPT, status::damaged},
        {SQLITE_CORRUPT_INDEX, status::damaged},
        {SQLITE_IOERR_SHORT_READ, status::damaged},
        {SQLITE_IOERR_READ, status::readFailed},
        {SQLITE_CONSTRAINT_PRIMARYKEY, status::damaged},
        {SQLITE_CONSTRAINT_NOTNULL, status::damaged},
        {SQLITE_NOTADB, status::notADatabase},
        {SQLITE_IOERR_WRITE, status::writeFailed},
        {SQLITE_IOERR_FSYNC, status::writeFailed},
        {SQLITE_FULL, status::writeFailed},
        {SQLITE_BUSY_SNAPSHOT, status::busy},
        {SQLITE_READONLY_DBMOVED, status::readOnly},
        {SQLITE_NOMEM, status::noMemory},
        {SQLITE_TOOBIG, status::tooBig},
        {SQLITE_CANTOPEN_ISDIR, status::journalIsDirectory},
        {SQLITE_CANTOPEN, fallback},
        {SQLITE_ERROR, fallback},
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(statusFor(code, fallback), expected) << sqlite3_errstr(code) << " " << code;
    }
}

using ReadBack = DbFixture;

// What SQLite may do to a page it writes: lose or change an item anywhere in the note, written by
// the save or not, or any column of the note's row. Each is planted inside the save by a trigger of
// the connection's own, when the save writes the note's row just before its read-back, which must
// find it and fail the save as damage; the save as it was meant passes.
TEST_F(ReadBack, AnythingOfTheNoteLostOrChangedBehindTheSaveFailsIt) {
    const nnNoteId id = addAgent("Report", "AB");
    for (const char* name : {"Extra", "Other"}) {
        nnotes::admin::setItem(db, "Report", {name, nnTypeText, "x"});
    }
    // Positions: $AssistTrigger 0, $AssistFlags 1, $AssistInfo 2, Extra 3, Other 4; the save
    // moves the flags to 5.
    const std::string note = " note_id = " + std::to_string(id);
    const std::string item = "UPDATE items SET ";
    const std::vector<std::pair<const char*, std::vector<std::string>>> plants = {
        {"nothing", {}},
        {"an item lost", {"DELETE FROM items WHERE position = 0 AND" + note}},
        {"the saved item lost", {"DELETE FROM items WHERE position = 5 AND" + note}},
        {"an item more",
         {"INSERT INTO items VALUES (" + std::to_string(id) + ", 9, 'More', 0, 1280, 'm')"}},
        {"a value", {item + "value = CAST('y' AS BLOB) WHERE position = 3 AND" + note}},
        {"a name's case", {item + "name = '$ASSISTINFO' WHERE position = 2 AND" + note}},
        {"item flags", {item + "flags = 7 WHERE position = 4 AND" + note}},
        {"a type", {item + "type = 2817 WHERE position = 4 AND" + note}},
        {"two items swapped",
         {item + "position = 9 WHERE position = 3 AND" + note,
          item + "position = 3 WHERE position = 4 AND" + note,
          item + "position = 4 WHERE position = 9 AND" + note}},
        {"the version", {"UPDATE notes SET version = version + 1"}},
        {"the signer", {"UPDATE notes SET signer = 'someone'"}},
        {"the signing time", {"UPDATE notes SET signed_at = '2000-01-01T00:00:00Z'"}},
        {"the name", {"UPDATE notes SET name = 'Other'"}},
        {"the class", {"UPDATE notes SET class = 1"}},
    };
    for (const auto& [what, plant] : plants) {
        SCOPED_TRACE(what);
        Connection conn(db, false, 50ms);
        Transaction tx(conn);
        const auto row = readNoteRow(conn, id);
        ASSERT_TRUE(row);
        const auto items = readNoteItems(conn, id);
        ASSERT_EQ(items.size(), 5U);
        const NoteChange change{{1},
                                placedAfter(items.lastPosition(),
                                            {{"$AssistFlags", nnTypeText, "ABE", 5}})};
        NoteRow meant = *row;
        meant.version = nextVersion(*row);
        if (plant.empty()) {
            EXPECT_NO_THROW(writeChange(conn, meant, items, change));
            continue;
        }
        std::string trigger = "CREATE TEMP TRIGGER plant AFTER UPDATE ON main.notes BEGIN ";
        for (const std::string& sql : plant) {
            trigger += sql + "; ";
        }
        conn.exec((trigger + "END").c_str());
        try {
            writeChange(conn, meant, items, change);
            ADD_FAILURE() << "no damage found";
        } catch (const StorageError& error) {
            EXPECT_EQ(error.status(), status::damaged);
        }
    }
    EXPECT_EQ(nnotes::admin::noteInfo(db, "Report").version, 3);
}

}  // namespace
