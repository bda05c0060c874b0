// The SQLite layer from inside: a statement the connection keeps holds no lock once its use
// ends, so keeping statements cannot block another process's save.
#include "storage/sqlite.h"
#include "support/runtime_fixture.h"

#include <chrono>

namespace {

using namespace nnotes::detail;
using namespace std::chrono_literals;

using SqliteLayer = DbFixture;

TEST_F(SqliteLayer, AKeptStatementLeftOnARowHoldsNoLockAfterItsUse) {
    nnotes::admin::populate(db, 3, 0);
    Connection reader(db, false, 50ms);
    {
        Query rows = reader.query("SELECT id FROM notes ORDER BY id");
        ASSERT_TRUE(rows.step());  // and not read to the end
    }
    Connection writer(db, false, 50ms);
    Transaction tx(writer);
    writer.exec("DELETE FROM notes");
    EXPECT_NO_THROW(tx.commit());
    // The next use starts from the first row again.
    Query again = reader.query("SELECT id FROM notes ORDER BY id");
    EXPECT_FALSE(again.step());
}

}  // namespace
