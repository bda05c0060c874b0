// The SQLite layer from inside: a statement the connection keeps holds no lock once its use
// ends, so keeping statements cannot block another process's save.
#include "storage/sqlite.h"
#include "support/runtime_fixture.h"

#include "nnotes/status.h"

#include <chrono>
#include <functional>
#include <vector>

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

// Every bind is looked at: one that fails raises the status of what failed, here a parameter the
// statement does not have, and the use goes on to fail no later step.
TEST_F(SqliteLayer, AFailedBindRaisesItsStatus) {
    Connection conn(db, false, 50ms);
    Query one = conn.query("SELECT ?");
    for (const auto& bind :
         std::vector<std::function<void()>>{[&] { one.bind(2, 1); }, [&] { one.bindText(0, "x"); },
                                            [&] { one.bindBlob(3, "y"); }}) {
        try {
            bind();
            ADD_FAILURE() << "a bind past the statement's parameters passed";
        } catch (const StorageError& error) {
            EXPECT_EQ(error.status(), nnotes::status::badArgument);
        }
    }
    EXPECT_TRUE(one.bind(1, 7).step());
    EXPECT_EQ(one.integer(0), 7);
}

}  // namespace
