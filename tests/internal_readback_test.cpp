// The save's read-back from inside: a note's row that does not read back as the save wrote it
// fails the save as damage. A temporary trigger on the save's own connection changes the row
// inside the save's transaction, as SQLite writing through a damaged page might.
#include "storage/schema.h"
#include "storage/sqlite.h"
#include "support/runtime_fixture.h"

#include "nnotes/status.h"

#include <chrono>
#include <string>

namespace {

using namespace nnotes::detail;
using namespace std::chrono_literals;
namespace status = nnotes::status;

using ReadBack = DbFixture;

TEST_F(ReadBack, AnyColumnOfTheNoteRowChangedBehindTheSaveFailsIt) {
    const nnNoteId id = addAgent("Report", "AB");
    // What the trigger sets once the save has written the row; empty: no trigger.
    const std::vector<std::pair<const char*, std::string>> plants = {
        {"nothing", ""},
        {"the name", "name = 'Other'"},
        {"the signer", "signer = 'someone else'"},
        {"the signing time", "signed_at = '2000-01-01T00:00:00Z'"},
        {"the version", "version = NEW.version + 1"},
        {"the class", "class = 1"},
    };
    for (const auto& [what, set] : plants) {
        SCOPED_TRACE(what);
        Connection conn(db, false, 50ms);
        if (!set.empty()) {
            const std::string trigger = "CREATE TEMP TRIGGER behind AFTER UPDATE ON main.notes "
                                        "BEGIN UPDATE notes SET " +
                                        set + " WHERE id = NEW.id; END";
            conn.exec(trigger.c_str());
        }
        Transaction tx(conn);
        const auto row = readNoteRow(conn, id);
        ASSERT_TRUE(row);
        const auto items = readNoteItems(conn, id);
        ASSERT_EQ(items.size(), 3U);
        const NoteChange change{{items[1]},
                                placedAfter(items, {{"$AssistFlags", nnTypeText, "ABE"}})};
        NoteRow meant = *row;
        meant.version = nextVersion(*row);
        meant.signer = "ops";
        meant.signedAt = "2024-05-01T10:00:00Z";
        if (set.empty()) {
            EXPECT_NO_THROW(writeChange(conn, meant, items, change, [](SaveStep) {}));
            continue;
        }
        try {
            writeChange(conn, meant, items, change, [](SaveStep) {});
            ADD_FAILURE() << "no damage found";
        } catch (const StorageError& error) {
            EXPECT_EQ(error.status(), status::damaged);
        }
    }
    // Every save was rolled back.
    EXPECT_EQ(nnotes::admin::noteInfo(db, "Report").version, 1);
}

}  // namespace
