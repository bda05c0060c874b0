// Notes and items in runtime memory, their blocks and values, and the update that saves them.
#include "support/files.h"
#include "support/runtime_fixture.h"
#include "support/sql_rows.h"

#include "nnotes/status.h"

#include <cstring>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

using namespace nnotes;
namespace status = nnotes::status;

namespace {

class NotesTest : public RuntimeTest {
protected:
    NotesTest() : RuntimeTest({.db = "sample.db", .agents = {{.name = "Report", .flags = "AE"}}}) {}

    void SetUp() override {
        RuntimeTest::SetUp();
        id = agentIds[0];
        handle = openDb(db);
        ASSERT_EQ(nnNoteOpen(handle, id, 2, &note), 0);
    }
    void TearDown() override {
        nnNoteClose(note);
        nnDbClose(handle);
        RuntimeTest::TearDown();
    }

    // The value block's type word and data, read through a lock.
    std::pair<std::uint16_t, std::string> value(const char* name, std::uint16_t length) {
        nnBlockRef item{}, block{};
        std::uint16_t type = 0;
        std::uint32_t size = 0;
        EXPECT_EQ(nnItemInfo(note, name, length, &item, &type, &block, &size), 0) << name;
        const auto* base = static_cast<const char*>(nnBlockLock(block.pool));
        std::uint16_t word = 0;
        std::memcpy(&word, base + block.offset, sizeof word);
        std::string data(base + block.offset + 2, size - 2);
        nnBlockUnlock(block.pool);
        EXPECT_EQ(word, type);
        return {word, data};
    }

    // Changes the file as another tool would, behind the runtime's back.
    void sql(const std::string& statement) const { EXPECT_EQ(sql_rows::runSql(db, statement), ""); }

    nnNoteId id = 0;
    nnDbHandle handle = 0;
    nnNoteHandle note = 0;
};

TEST_F(NotesTest, ItemInfoFindsTheFirstItemOfItsNameIgnoringCase) {
    EXPECT_EQ(value("$AssistFlags", 12), std::make_pair(nnTypeText, std::string("AE")));
    EXPECT_EQ(value("$assistflags", 12).second, "AE");
    EXPECT_EQ(value("$AssistFlags and more", 12).second, "AE");  // only nameLength bytes count
    EXPECT_EQ(value("$AssistInfo", 11).second, "");

    nnBlockRef item{}, block{};
    std::uint16_t type = 0;
    std::uint32_t size = 7;
    EXPECT_EQ(nnItemInfo(note, "$AssistFlag", 11, &item, &type, &block, &size), status::itemAbsent);
    EXPECT_EQ(nnItemInfo(note, nullptr, 0, &item, &type, &block, &size), status::itemAbsent);
    EXPECT_EQ(nnItemInfo(note + 1000, "$AssistFlags", 12, &item, &type, &block, &size),
              status::badHandle);
    EXPECT_EQ(size, 7U);
}

TEST_F(NotesTest, DeleteAppendSignAndUpdateStoreTheNoteInOrder) {
    EXPECT_EQ(nnItemDelete(note, "$ASSISTTRIGGER", 14), 0);
    EXPECT_EQ(nnItemDelete(note, "$AssistTrigger", 14), status::itemAbsent);
    EXPECT_EQ(nnItemAppend(note, 5, "$AssistFlags", 12, nnTypeText, "A", 1), 0);
    EXPECT_EQ(nnItemAppend(note, 0, "Empty", 5, nnTypeText, nullptr, 0), 0);
    EXPECT_EQ(nnItemAppend(note, 0, "Bad", 3, nnTypeText, nullptr, 4), status::badArgument);
    EXPECT_EQ(nnNoteSign(note), 0);
    ASSERT_EQ(nnNoteUpdate(note, 0), 0);

    const auto items = admin::items(db, "Report");
    ASSERT_EQ(items.size(), 4U);
    EXPECT_EQ(items[0].name, "$AssistFlags");
    EXPECT_EQ(items[0].data, "AE");
    EXPECT_EQ(items[1].name, "$AssistInfo");
    EXPECT_EQ(items[2].data, "A");
    EXPECT_EQ(items[2].flags, 5);
    EXPECT_EQ(items[3].data, "");
    const auto info = admin::noteInfo(db, "Report");
    EXPECT_EQ(info.version, 2);
    EXPECT_FALSE(info.signer.empty());
    EXPECT_FALSE(info.signedAt.empty());
}

TEST_F(NotesTest, OneProcessMaySaveANoteRepeatedlyButNotOverAnotherWriter) {
    ASSERT_EQ(nnNoteUpdate(note, 0), 0);
    ASSERT_EQ(nnNoteUpdate(note, 0), 0);
    nnNoteHandle second = 0;  // a second open sees this process's own saves
    ASSERT_EQ(nnNoteOpen(handle, id, 2, &second), 0);
    EXPECT_EQ(nnNoteUpdate(second, 0), 0);
    nnNoteClose(second);
    EXPECT_EQ(admin::noteInfo(db, "Report").version, 4);

    admin::setItem(db, "Report", {"$AssistFlags", nnTypeText, "other"});
    nnItemDelete(note, "$AssistFlags", 12);
    EXPECT_EQ(nnNoteUpdate(note, 0), status::conflict);
    EXPECT_EQ(flagsOf("Report"), "other");
    EXPECT_EQ(admin::noteInfo(db, "Report").version, 5);
}

// A note's items are kept for the process while the file holds their version: an open reads
// the row alone, and the items again once another writer saved the note.
TEST_F(NotesTest, AnOpenSeesWhatAnotherWriterSavedBeforeIt) {
    const auto reopen = [&] {
        nnNoteClose(note);
        const long long before = nnotes::testbed::fileCounts().lockCycles;
        EXPECT_EQ(nnNoteOpen(handle, id, 2, &note), 0);
        return nnotes::testbed::fileCounts().lockCycles - before;
    };
    EXPECT_EQ(reopen(), 1);
    EXPECT_EQ(value("$AssistFlags", 12).second, "AE");
    admin::setItem(db, "Report", {"$AssistFlags", nnTypeText, "changed"});
    EXPECT_EQ(reopen(), 2);
    EXPECT_EQ(value("$AssistFlags", 12).second, "changed");
    EXPECT_EQ(nnNoteUpdate(note, 0), status::conflict);  // the process read the note before
}

// Two open notes of one process hold the same items; once one of them is saved, the other's items
// are of a version the file no longer holds, and its save would undo the first.
TEST_F(NotesTest, ASaveFromItemsThatAnotherOfThisProcessReplacedIsRefused) {
    nnNoteHandle second = 0;
    ASSERT_EQ(nnNoteOpen(handle, id, 2, &second), 0);
    ASSERT_EQ(nnItemDelete(second, "$AssistFlags", 12), 0);
    ASSERT_EQ(nnNoteUpdate(second, 0), 0);
    nnNoteClose(second);
    EXPECT_EQ(nnNoteUpdate(note, 0), status::conflict);
    EXPECT_EQ(flagsOf("Report"), std::nullopt);
    EXPECT_EQ(admin::noteInfo(db, "Report").version, 2);
}

TEST_F(NotesTest, AFailedUpdateLeavesTheNoteAsStored) {
    const std::string before = readFile(db);
    nnItemDelete(note, "$AssistFlags", 12);
    ASSERT_TRUE(nnotes::testbed::setFaultPlan("noteUpdate@1=0x1234"));
    EXPECT_EQ(nnNoteUpdate(note, 0), 0x1234);
    EXPECT_EQ(readFile(db), before);
    EXPECT_EQ(nnNoteUpdate(note, 0), 0);
    EXPECT_EQ(flagsOf("Report"), std::nullopt);
    nnotes::testbed::clearFaultPlan();
}

// A version the save cannot move on by one: stored at the integer limit, or as something other
// than an integer by another tool.
TEST_F(NotesTest, AVersionThatCannotGrowFailsTheSaveAndWritesNothing) {
    for (const char* version : {"9223372036854775807", "2.5", "9.3e18", "'seven'", "x'07'"}) {
        SCOPED_TRACE(version);
        const nnNoteId other = addAgent(std::string("Version ") + version, "A");
        sql("UPDATE notes SET version = " + std::string(version) +
            " WHERE id = " + std::to_string(other));
        const std::string before = readFile(db);
        nnNoteHandle saved = 0;
        ASSERT_EQ(nnNoteOpen(handle, other, 2, &saved), 0);
        nnItemDelete(saved, "$AssistFlags", 12);
        EXPECT_EQ(nnNoteUpdate(saved, 0), status::damaged);
        nnNoteClose(saved);
        EXPECT_EQ(readFile(db), before);
        EXPECT_FALSE(std::filesystem::exists(db + "-journal"));
    }
    // One below the limit grows once more.
    const nnNoteId near = addAgent("Near the limit");
    sql("UPDATE notes SET version = 9223372036854775806 WHERE id = " + std::to_string(near));
    nnNoteHandle last = 0;
    ASSERT_EQ(nnNoteOpen(handle, near, 2, &last), 0);
    EXPECT_EQ(nnNoteUpdate(last, 0), 0);
    EXPECT_EQ(nnNoteUpdate(last, 0), status::damaged);
    nnNoteClose(last);
    EXPECT_EQ(admin::noteInfo(db, "Near the limit").version, INT64_MAX);
}

// A signature belongs to the version it was made for: a save stores this process's, or none.
TEST_F(NotesTest, EverySaveStoresItsOwnSignatureOrNone) {
    const passwd* user = getpwuid(geteuid());
    const std::string self =
        user != nullptr && *user->pw_name != '\0' ? user->pw_name : std::to_string(geteuid());
    sql("UPDATE notes SET signer = 'someone else', signed_at = '2000-01-01T00:00:00Z'");
    ASSERT_EQ(nnNoteUpdate(note, 0), 0);
    auto info = admin::noteInfo(db, "Report");
    EXPECT_EQ(info.signer, "");
    EXPECT_EQ(info.signedAt, "");

    ASSERT_EQ(nnNoteSign(note), 0);
    ASSERT_EQ(nnNoteUpdate(note, 0), 0);
    info = admin::noteInfo(db, "Report");
    EXPECT_EQ(info.signer, self);
    EXPECT_EQ(info.signedAt.size(), std::strlen("2024-01-01T00:00:00Z")) << info.signedAt;

    ASSERT_EQ(nnNoteUpdate(note, 0), 0);  // not signed again since
    EXPECT_EQ(admin::noteInfo(db, "Report").signer, "");
}

// Each read outside a transaction takes the file's lock once: an open of the database too, its
// schema and its meta row together, and the process's first read of a note, its row and its
// items together. An update takes it once for the whole transaction.
TEST_F(NotesTest, ReadsTakeOneLockEachAndAnUpdateOneForItsTransaction) {
    const nnNoteId unread = admin::addAgent(db, {.name = "Unread"});
    auto before = nnotes::testbed::fileCounts();
    const nnDbHandle second = openDb(db);
    EXPECT_EQ(nnotes::testbed::fileCounts().lockCycles, before.lockCycles + 1);
    before = nnotes::testbed::fileCounts();
    nnNoteHandle fresh = 0;
    ASSERT_EQ(nnNoteOpen(second, unread, 2, &fresh), 0);
    EXPECT_EQ(nnotes::testbed::fileCounts().lockCycles, before.lockCycles + 1);
    nnNoteClose(fresh);
    nnDbClose(second);

    nnNoteHandle again = 0;
    ASSERT_EQ(nnNoteOpen(handle, id, 2, &again), 0);
    const auto first = nnotes::testbed::fileCounts();
    nnNoteHandle third = 0;
    ASSERT_EQ(nnNoteOpen(handle, id, 2, &third), 0);
    auto counts = nnotes::testbed::fileCounts();
    EXPECT_EQ(counts.lockCycles, first.lockCycles + 1);

    for (int save = 0; save < 2; ++save) {
        ASSERT_EQ(nnNoteUpdate(third, 0), 0);
        const auto after = nnotes::testbed::fileCounts();
        EXPECT_EQ(after.lockCycles, counts.lockCycles + 1);
        counts = after;
    }
    nnNoteClose(third);
    nnNoteClose(again);
}

TEST_F(NotesTest, BlocksOutliveTheirItemWhileLocked) {
    nnBlockRef item{}, block{};
    std::uint16_t type = 0;
    std::uint32_t size = 0;
    ASSERT_EQ(nnItemInfo(note, "$AssistFlags", 12, &item, &type, &block, &size), 0);
    const auto* address = static_cast<const char*>(nnBlockLock(block.pool));
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(nnBlockLock(block.pool), address);  // a second lock of the same pool
    nnItemDelete(note, "$AssistFlags", 12);
    nnNoteClose(note);
    note = 0;
    EXPECT_EQ(std::string(address + block.offset + 2, 2), "AE");
    const auto report = nnotes::testbed::openResources();
    ASSERT_EQ(report.size(), 2U);  // the database and the block
    EXPECT_NE(report[1].find("item $AssistFlags of note"), std::string::npos) << report[1];
    EXPECT_NE(report[1].find("still locked"), std::string::npos) << report[1];
    nnBlockUnlock(block.pool);
    nnBlockUnlock(block.pool);
    nnBlockUnlock(block.pool);  // one too many is harmless
    EXPECT_EQ(nnBlockLock(block.pool), nullptr);
    EXPECT_EQ(nnBlockLock(0), nullptr);
    nnBlockUnlock(0);
}

using ValueToText = RuntimeTest;

TEST_F(ValueToText, RendersEveryTypeWithinTheBufferSize) {
    auto valueOf = [](std::uint16_t type, const std::string& data) {
        std::string value(2, '\0');
        std::memcpy(value.data(), &type, 2);
        return value + data;
    };
    auto number = [&](double d) {
        std::string data(8, '\0');
        std::memcpy(data.data(), &d, 8);
        return valueOf(admin::typeNumber, data);
    };
    struct Case {
        std::string value;
        std::uint16_t size;
        std::string text;
    };
    const std::vector<Case> cases = {
        {valueOf(nnTypeText, "hello"), 80, "hello"},
        {valueOf(admin::typeTextList, std::string("A\0B\0C", 5)), 80, "A;B;C"},
        {valueOf(admin::typeTextList, ""), 80, ""},
        {number(0.1), 80, "0.1"},
        {number(3), 80, "3"},
        {number(-2.5e-300), 80, "-2.5e-300"},
        {number(1.0 / 3), 80, "0.3333333333333333"},
        {valueOf(admin::typeNumber, "1234"), 80, ""},  // not eight bytes
        {valueOf(0x7777, "data"), 80, ""},
        {valueOf(nnTypeText, "hello"), 4, "hel"},
        {valueOf(nnTypeText, "hello"), 1, ""},
        {std::string(1, '\0'), 80, ""},
    };
    for (const Case& c : cases) {
        std::uint16_t type = 0;
        std::memcpy(&type, c.value.data(), std::min<std::size_t>(2, c.value.size()));
        std::string buffer(c.size + 4, '#');
        const auto length =
            nnValueToText(type, c.value.data(), static_cast<std::uint32_t>(c.value.size()), ';', 0,
                          0, buffer.data(), c.size);
        EXPECT_EQ(length, c.text.size()) << c.text;
        EXPECT_STREQ(buffer.c_str(), c.text.c_str());
        EXPECT_EQ(buffer.substr(c.size), "####") << "wrote past the size for " << c.text;
    }
}

}  // namespace
