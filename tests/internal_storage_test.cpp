// The storage layer from inside: which SQLite results are damage, and the read-back that a save
// must pass before it commits.
#include "storage/schema.h"
#include "storage/sqlite.h"
#include "support/runtime_fixture.h"

#include "nnotes/status.h"

#include <sqlite3.h>

#include <chrono>
#include <functional>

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
        {SQLITE_CANTOPEN, fallback},
        {SQLITE_ERROR, fallback},
    };
    for (const auto& [code, expected] : cases) {
        EXPECT_EQ(statusFor(code, fallback), expected) << sqlite3_errstr(code) << " " << code;
    }
}

using ReadBack = DbFixture;

TEST_F(ReadBack, ANoteThatDoesNotReadBackAsMeantIsDamage) {
    const nnNoteId id = addAgent("Report", "AB");
    nnotes::admin::setItem(db, "Report", {"Extra", nnTypeText, "x"});
    Connection conn(db, false, 50ms);
    const auto stored = readNoteWithItems(conn, id);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->items.size(), 4U);
    EXPECT_NO_THROW(checkStored(conn, *stored));

    const std::vector<std::pair<const char*, std::function<void(NoteWithItems&)>>> changes = {
        {"items swapped", [](NoteWithItems& m) { std::swap(m.items[0], m.items[1]); }},
        {"an item fewer", [](NoteWithItems& m) { m.items.pop_back(); }},
        {"an item more", [](NoteWithItems& m) { m.items.push_back(m.items[0]); }},
        {"name in another case", [](NoteWithItems& m) { m.items[1].name = "$ASSISTFLAGS"; }},
        {"item flags", [](NoteWithItems& m) { m.items[1].flags = 5; }},
        {"type", [](NoteWithItems& m) { m.items[1].type = nnotes::admin::typeTextList; }},
        {"data", [](NoteWithItems& m) { m.items[1].data = "ABE"; }},
        {"version", [](NoteWithItems& m) { m.note.version = *m.note.version + 1; }},
        {"signer", [](NoteWithItems& m) { m.note.signer = "someone"; }},
        {"signing time", [](NoteWithItems& m) { m.note.signedAt = "2024-01-01T00:00:00Z"; }},
        {"class", [](NoteWithItems& m) { m.note.noteClass = 1; }},
        {"another note", [](NoteWithItems& m) { m.note.id = 99; }},
    };
    for (const auto& [what, change] : changes) {
        NoteWithItems meant = *stored;
        change(meant);
        try {
            checkStored(conn, meant);
            ADD_FAILURE() << "no damage found for " << what;
        } catch (const StorageError& error) {
            EXPECT_EQ(error.status(), status::damaged) << what;
        }
    }
}

}  // namespace
