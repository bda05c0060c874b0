// cNSFNote, cNSFItem, cBlockRef and itemValueToText against the stand-in: item text of every
// kind, absent items, the raise sites, saving, deleting, and lazy, balanced block locking.
#include "cpp_note.h"

#include "cNotesErr.h"
#include "cpp_db.h"
#include "nnotes/status.h"
#include "nnotes/admin.h"
#include "nnotes/testbed.h"
#include "support/journal.h"
#include "support/runtime_fixture.h"
#include "support/runtime_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace admin = nnotes::admin;
namespace status = nnotes::status;
using namespace std::string_literals;

// Passed as a name length, this asks for the name's own text length to be used: "Nuls" with it
// counts as 4.
constexpr std::uint16_t wholeName = 0xFFFF;

// The line is taken from the caught exception, so the expected messages stay right when code in
// cpp_note.cpp moves.
std::string tag(std::uint32_t line) {
    return errorTag("cpp_note.cpp", line);
}

// Copies the double's bytes in the host's order, which gives the stored form on a little-endian
// machine.
std::string numberData(double value) {
    std::string data(sizeof value, '\0');
    std::memcpy(data.data(), &value, sizeof value);  // the stand-in stores it little-endian
    return data;
}

// The s suffix matters where the data holds a NUL: "A\0B\0C"s is five bytes, while a plain literal
// would end after the A. List200 is 199 characters and a NUL, well beyond the 80 characters a
// converted value gets at the least.
const std::vector<admin::Item> fixtureItems = {
    {"Text", nnTypeText, "hello", 0},
    {"Nuls", nnTypeText, "a\0b\0"s, 0},
    {"Empty", nnTypeText, "", 0},
    {"List", admin::typeTextList, "A\0B\0C"s, 0},
    {"Number", admin::typeNumber, numberData(42), 0},
    // Its text is longer than its 8 data bytes: the buffer must hold at least 80 characters.
    {"LongNumber", admin::typeNumber, numberData(-1.2345e-300), 0},
    {"List200", admin::typeTextList, std::string(199, 'x') + "\0"s, 0},
};

class NoteTest : public RuntimeTest {
protected:
    NoteTest() : RuntimeTest({.start = true, .db = "n.db"}) {}

    // The base set-up comes first, because it provides db. The document is added before the test's
    // own open, and the journal is cleared last, so counts start with the test body.
    void SetUp() override {
        RuntimeTest::SetUp();
        noteId = admin::addDocument(db, fixtureItems);
        nsfDb.open("n.db", 1);
        nnotes::testbed::clearJournal();
    }
    // The notes and items are locals of the test bodies and are gone by now, so each lock must
    // have met its unlock. The database is closed before the base takes down what it set up.
    void TearDown() override {
        nsfDb.close();
        EXPECT_EQ(journalCount("blockLock"), journalCount("blockUnlock"));
        RuntimeTest::TearDown();
    }

    // The document holding fixtureItems; each test opens it through its own note object.
    nnNoteId noteId = 0;
    cNSFDb nsfDb;
};

TEST_F(NoteTest, ItemTextOfEachKind) {
    // In a text value each NUL becomes a line feed, while in a list it is a separator and becomes
    // a semicolon. The trailing NUL of List200 therefore gives a final semicolon. Absent has no
    // item and reads as empty, because the lookups below allow that.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"Text", "hello"},
        {"Nuls", "a\nb\n"},
        {"Empty", ""},
        {"List", "A;B;C"},
        {"Number", "42"},
        {"LongNumber", "-1.2345e-300"},
        {"List200", std::string(199, 'x') + ";"},
        {"Absent", ""},
    };
    cNSFNote note(nsfDb.handle(), noteId, 2);
    for (const auto& c : cases) {
        EXPECT_EQ(note.itemText(c.name, false), c.text) << c.name;
    }
}

TEST_F(NoteTest, ValueToTextIsGivenTheWholeValueAndAWideEnoughBuffer) {
    cNSFNote note(nsfDb.handle(), noteId, 2);
    nnotes::testbed::clearJournal();
    EXPECT_EQ(note.itemText("List200", true).size(), 200u);
    // The number after the label is the length the conversion answered: 199 characters and the
    // final semicolon.
    EXPECT_EQ(journalCount("valueToText 200"), 1);
    EXPECT_EQ(note.itemText("Text", true), "hello");
    EXPECT_EQ(journalCount("valueToText"), 1);  // text values are copied, not converted
}

// Rendered into max(data bytes, 80) + 1 characters, from the whole value at its type word.
TEST_F(NoteTest, ValueToTextGetsTheValueTheSeparatorAndTheBufferSize) {
    const struct {
        std::size_t dataBytes;
        const char* args;
    } cases[] = {
        {10, "valueLength=12 separator=\";\" reserved1=0 reserved2=0 size=81"},
        {80, "valueLength=82 separator=\";\" reserved1=0 reserved2=0 size=81"},
        {81, "valueLength=83 separator=\";\" reserved1=0 reserved2=0 size=82"},
        {200, "valueLength=202 separator=\";\" reserved1=0 reserved2=0 size=201"},
    };
    // The value's length counts the two bytes of the type word, the buffer does not: 81 data bytes
    // give a value length of 83 and a buffer of 82. At 10 and 80 data bytes the minimum applies
    // and the buffer is 81.
    std::vector<admin::Item> items;
    for (const auto& c : cases) {
        items.push_back({"L" + std::to_string(c.dataBytes), admin::typeTextList,
                         std::string(c.dataBytes, 'x'), 0});
    }
    const nnNoteId id = admin::addDocument(db, items);
    cNSFNote note(nsfDb.handle(), id, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataBytes);
        // Cleared in each round, so that callsOf finds this round's conversion alone.
        nnotes::testbed::clearJournal();
        EXPECT_EQ(note.itemText(("L" + std::to_string(c.dataBytes)).c_str(), true),
                  std::string(c.dataBytes, 'x'));
        const auto renders = callsOf("valueToText");
        ASSERT_EQ(renders.size(), 1u);
        EXPECT_EQ(argsOf(renders[0],
                         {"valueLength", "separator", "reserved1", "reserved2", "size"}),
                  c.args);
        // The type word 0x0B01 comes first, low byte first.
        EXPECT_EQ(renders[0].arg("dataType"), "2817");
        // 0x0B01 is 11 * 256 + 1, or 2817, and its bytes stand in memory as 01 and then 0B.
        EXPECT_EQ(renders[0].arg("value"), "\"\\x01\\x0B" + std::string(c.dataBytes, 'x') + "\"");
    }
}

// The name's length as the caller meant it: the text length for 0xFFFF, 0 without a name, else
// the length given.
TEST_F(NoteTest, ItemCallsGetTheNoteAndTheNamesLength) {
    cNSFNote note(nsfDb.handle(), noteId, 2);
    const std::string handle = std::to_string(note.handle());
    nnotes::testbed::clearJournal();
    EXPECT_EQ(note.itemText("Text", true), "hello");
    {
        // Only the first four characters count, so this names the item Text although the string
        // goes on.
        cNSFItem item(note.handle(), "Textual", 4, true);
        EXPECT_EQ(item.text(), "hello");
    }
    {
        // A null name has no characters, so the 4 must not reach the runtime. The last argument
        // lets the item be absent, so the text is empty and nothing is raised.
        cNSFItem item(note.handle(), nullptr, 4, false);
        EXPECT_EQ(item.text(), "");
    }
    EXPECT_EQ(note.deleteItem("Nuls", wholeName), 0);
    // Removes the item List, the first four characters of the name given.
    EXPECT_EQ(note.deleteItem("Listing", 4), 0);

    const auto lookups = callsOf("itemInfo");
    // One lookup from itemText and one from each of the two items; the deletions go straight to
    // the runtime without a lookup.
    ASSERT_EQ(lookups.size(), 3u);
    const auto lookupArgs = [](const nnotes::testbed::Call& call) {
        return argsOf(call, {"note", "name", "nameLength", "itemBlock", "dataType", "valueBlock",
                             "valueLength"});
    };
    // Each lookup hands over all four outputs, whether or not the item turns out to exist.
    const std::string outputs = " itemBlock=set dataType=set valueBlock=set valueLength=set";
    EXPECT_EQ(lookupArgs(lookups[0]), "note=" + handle + " name=\"Text\" nameLength=4" + outputs);
    EXPECT_EQ(lookupArgs(lookups[1]), "note=" + handle + " name=\"Text\" nameLength=4" + outputs);
    EXPECT_EQ(lookupArgs(lookups[2]), "note=" + handle + " name=null nameLength=0" + outputs);
    const auto deletes = callsOf("itemDelete");
    ASSERT_EQ(deletes.size(), 2u);
    EXPECT_EQ(argsOf(deletes[0], {"note", "name", "nameLength"}),
              "note=" + handle + " name=\"Nuls\" nameLength=4");
    EXPECT_EQ(argsOf(deletes[1], {"note", "name", "nameLength"}),
              "note=" + handle + " name=\"List\" nameLength=4");
}

TEST_F(NoteTest, OpenUpdateAndCloseGetTheCallersValues) {
    // Lives outside the block, because the note is closed at the block's end and the noteClose
    // entry is compared with it afterwards.
    std::string handle;
    {
        cNSFNote note(nsfDb.handle(), noteId, 6);
        handle = std::to_string(note.handle());
        EXPECT_EQ(note.update(3), 0);
        EXPECT_EQ(note.save(5), 0);
    }
    const auto opens = callsOf("noteOpen");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(argsOf(opens[0], {"db", "id", "flags", "note", "*note"}),
              "db=" + std::to_string(nsfDb.handle()) + " id=" + std::to_string(noteId) +
                  " flags=6 note=set *note=" + handle);
    const auto updates = callsOf("noteUpdate");
    // update and save both end in noteUpdate, each with the flags its caller gave: first 3, then
    // 5.
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(argsOf(updates[0], {"note", "flags"}), "note=" + handle + " flags=3");
    EXPECT_EQ(argsOf(updates[1], {"note", "flags"}), "note=" + handle + " flags=5");
    const auto closes = callsOf("noteClose");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(argsOf(closes[0], {"note"}), "note=" + handle);
}

TEST_F(NoteTest, ItemThatMustExistRaisesWithItsName) {
    cNSFNote note(nsfDb.handle(), noteId, 2);
    try {
        note.itemText("$Absent", true);
        FAIL() << "no error";
    } catch (const cNotesErr& e) {
        EXPECT_EQ(e.status(), nnStatusItemAbsent);
        EXPECT_EQ(e.what(), runtimeText(nnStatusItemAbsent) + " $Absent" + tag(e.line()));
    }
    try {
        // The constructor does the lookup, so it raises at once; no call of text() is needed.
        cNSFItem item(note.handle(), nullptr, wholeName, true);
        FAIL() << "no error";
    } catch (const cNotesErr& e) {
        // Without a name the message ends in the blank that would come before it, and then the
        // tag.
        EXPECT_EQ(e.what(), runtimeText(nnStatusItemAbsent) + " " + tag(e.line()));
    }
}

TEST_F(NoteTest, AbsentStatusWithFlagBitsIsToleratedOnlyWhereTheItemMayBeAbsent) {
    cNSFNote note(nsfDb.handle(), noteId, 2);
    // Without their two top bits all three are 0x0222, the status for an absent item. A plain
    // comparison with the whole status would miss them.
    for (const char* plan : {"itemInfo=0x8222", "itemInfo=0x4222", "itemInfo=0xC222"}) {
        ASSERT_TRUE(nnotes::testbed::setFaultPlan(plan));
        EXPECT_EQ(note.itemText("Text", false), "") << plan;
    }
    ASSERT_TRUE(nnotes::testbed::setFaultPlan("itemInfo=0x8222"));
    std::uint32_t itemLine = 0;
    try {
        note.itemText("Text", true);
        FAIL() << "no error";
    } catch (const cNotesErr& e) {
        // The exception keeps the status as the runtime gave it, flag bits included; only its text
        // is chosen without them.
        EXPECT_EQ(e.status(), 0x8222);
        EXPECT_EQ(e.what(), runtimeText(nnStatusItemAbsent) + " Text" + tag(e.line()));
        itemLine = e.line();
    }
    // Allowing the item to be absent covers that one status. Another error is still raised, from
    // the same line as the absent item's.
    ASSERT_TRUE(nnotes::testbed::setFaultPlan("itemInfo=0x1109"));
    try {
        note.itemText("Text", false);
        FAIL() << "no error";
    } catch (const cNotesErr& e) {
        EXPECT_EQ(e.what(), runtimeText(status::badHandle) + " Text" + tag(itemLine));
    }
}

TEST_F(NoteTest, FailedNoteOpenRaisesAndHoldsNothing) {
    const struct {
        const char* faults;
        nnStatus status;
        std::string text;
    } cases[] = {
        {"", status::noteMissing, runtimeText(status::noteMissing)},
        {"noteOpen=0x2345", 0x2345, "<23:45>"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(nnotes::testbed::setFaultPlan(c.faults));
        try {
            // No document has this id, so the first row fails without a planned fault.
            cNSFNote note(nsfDb.handle(), noteId + 100, 2);
            ADD_FAILURE() << c.faults << ": opened";
        } catch (const cNotesErr& e) {
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(e.what(), c.text + " " + tag(e.line()));
        }
    }
    // A constructor that throws has no destructor run for its object, and no note was opened, so
    // there is nothing to close.
    EXPECT_EQ(journalCount("noteClose"), 0);
}

TEST_F(NoteTest, SaveStoresTheNoteAndRaisesWhenTheUpdateFails) {
    {
        cNSFNote note(nsfDb.handle(), noteId, 2);
        // Deleting changes only the open note. Opening it again in the next block shows that save
        // stored the change.
        EXPECT_EQ(note.deleteItem("Text", wholeName), 0);
        EXPECT_EQ(note.save(0), 0);
    }
    {
        cNSFNote note(nsfDb.handle(), noteId, 2);
        EXPECT_EQ(note.itemText("Text", false), "");
        EXPECT_EQ(note.itemText("List", false), "A;B;C");

        ASSERT_TRUE(nnotes::testbed::setFaultPlan("noteUpdate=0x1107"));
        try {
            note.save(0);
            FAIL() << "saved";
        } catch (const cNotesErr& e) {
            EXPECT_EQ(e.status(), status::conflict);
            EXPECT_EQ(e.what(), runtimeText(status::conflict) + " " + tag(e.line()));
        }
        // A failed save leaves the note open, so its destructor still has to close it.
        EXPECT_EQ(nnotes::testbed::openResources().size(), 2u);  // the database and the note
    }
    // One close for each of the two note objects, including the one whose save raised.
    EXPECT_EQ(journalCount("noteClose"), 2);
}

TEST_F(NoteTest, SaveGoesThroughTheVirtualUpdate) {
    struct RefusingNote : cNSFNote {
        using cNSFNote::cNSFNote;
        // Refuses only flags of 0, so the two saves below tell apart a passed-on success and a
        // raised failure.
        nnStatus update(std::uint32_t flags) override { return flags == 0 ? 0x2345 : 0; }
    };
    RefusingNote note(nsfDb.handle(), noteId, 2);
    EXPECT_EQ(note.save(1), 0);
    EXPECT_THROW(note.save(0), cNotesErr);
    // The override replaces the runtime call completely; an entry here would mean that save had
    // bypassed it.
    EXPECT_EQ(journalCount("noteUpdate"), 0);
}

TEST_F(NoteTest, DeleteItemTakesTheTextLengthOnlyFor0xFFFF) {
    cNSFNote note(nsfDb.handle(), noteId, 2);
    EXPECT_EQ(note.deleteItem("Textual", 4), 0);  // "Text"
    EXPECT_EQ(note.itemText("Text", false), "");
    EXPECT_EQ(note.deleteItem("Nuls", wholeName), 0);
    EXPECT_EQ(note.itemText("Nuls", false), "");
    // deleteItem hands back the status of an absent item and does not raise, unlike itemText for
    // an item that must exist.
    EXPECT_EQ(note.deleteItem("Nuls", wholeName), nnStatusItemAbsent);
    EXPECT_EQ(note.itemText("List", false), "A;B;C");
}

TEST_F(NoteTest, ItemLocksItsValueOnceOnFirstUseAndUnlocksOnce) {
    cNSFNote note(nsfDb.handle(), noteId, 2);
    nnotes::testbed::clearJournal();
    {
        cNSFItem item(note.handle(), "Text", wholeName, true);
        // The constructor only looks the item up. The first text() takes the lock, the second
        // reuses it and the destructor gives it back.
        EXPECT_EQ(journalCount("blockLock"), 0);
        EXPECT_EQ(item.text(), "hello");
        EXPECT_EQ(item.text(), "hello");
        EXPECT_EQ(journalCount("blockLock"), 1);
        EXPECT_EQ(journalCount("blockUnlock"), 0);
    }
    EXPECT_EQ(journalCount("blockUnlock"), 1);
    {
        cNSFItem absent(note.handle(), "Absent", wholeName, false);
        EXPECT_EQ(absent.text(), "");
    }
    // Still the one lock from before: an absent item has no value to lock, and its text is empty
    // without one.
    EXPECT_EQ(journalCount("blockLock"), 1);
}

TEST_F(NoteTest, ValueGoneBeforeItIsReadRaisesInsteadOfReadingAsEmpty) {
    cNSFNote note(nsfDb.handle(), noteId, 2);
    cNSFItem item(note.handle(), "Text", wholeName, true);
    // The item found its value when it was constructed but has not read it yet, so the reference
    // it holds now leads nowhere.
    ASSERT_EQ(note.deleteItem("Text", wholeName), 0);  // releases the block the item names
    try {
        item.text();
        FAIL() << "read";
    } catch (const cNotesErr& e) {
        EXPECT_STREQ(e.what(), "Item value could not be read");
    }
    // The lock of the released block answered nothing and took nothing, so none is owed.
    EXPECT_EQ(journalCount("blockLock"), 1);
    // The failed lock was logged without a matching unlock, so the balance check in TearDown would
    // fail if the journal kept it.
    nnotes::testbed::clearJournal();
}

TEST_F(NoteTest, BlockRefLocksOnceBetweenUnlocks) {
    cNSFNote note(nsfDb.handle(), noteId, 2);
    // A reference to no block locks to null, and unlocking it does nothing.
    cBlockRef empty;
    EXPECT_EQ(empty.lock(), nullptr);
    empty.unlock();

    cBlockRef value;
    std::uint16_t type = 0;
    std::uint32_t length = 0;
    // resetForOutput hands out the place where the runtime writes the value's block reference.
    ASSERT_EQ(nnItemInfo(note.handle(), "Text", 4, nullptr, &type, value.resetForOutput(), &length),
              0);
    nnotes::testbed::clearJournal();
    void* first = value.lock();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(value.lock(), first);
    // The locked pointer leads to the type word, which is where itemValueToText expects a value to
    // start.
    EXPECT_EQ(itemValueToText(first, length), "hello");
    EXPECT_EQ(journalCount("blockLock"), 1);
    value.resetForOutput();  // a new reference may be written: the old lock goes first
    EXPECT_EQ(journalCount("blockUnlock"), 1);
    // Nothing was written after the reset, so the reference still names the same block and locks
    // to the same address.
    EXPECT_EQ(value.lock(), first);
    EXPECT_EQ(journalCount("blockLock"), 2);
    // The last lock is released when value goes out of scope, before the note closes, which brings
    // the counts level for TearDown.
    EXPECT_EQ(nnotes::testbed::journal(),
              (std::vector<std::string>{"blockLock", "blockUnlock", "blockLock"}));
}

TEST(ItemValueToText, TextValuesAreCopiedWithEveryNulAsALineFeed) {
    // Builds a value as it lies in a locked block: the type word in the host's byte order, then
    // the data.
    const auto value = [](std::uint16_t type, const std::string& data) {
        std::string bytes(sizeof type, '\0');
        std::memcpy(bytes.data(), &type, sizeof type);
        return bytes + data;
    };
    const std::string text = value(nnTypeText, "\0a\0\0b\0"s);
    EXPECT_EQ(itemValueToText(text.data(), static_cast<std::uint32_t>(text.size())), "\na\n\nb\n");
    // Three bytes are the type word and one data byte, the leading NUL, so the result is a single
    // line feed.
    EXPECT_EQ(itemValueToText(text.data(), 3), "\n");
    // Up to the type word alone nothing is read, so no value is needed at all.
    EXPECT_EQ(itemValueToText(nullptr, 2), "");
    EXPECT_EQ(itemValueToText(nullptr, 0), "");
}

TEST_F(NoteTest, NonTextValueTooLargeForTheRuntimeBufferRaisesInsteadOfCutting) {
    // 65534 data bytes need a buffer of 65535, the most a 16-bit size can give; one more byte
    // does not fit.
    const std::string fits = std::string(65533, 'f') + "\0"s;
    // 65535 data bytes would need a buffer of 65536, which a 16-bit size turns into 0.
    const std::string tooLarge = std::string(65534, 'g') + "\0"s;
    const std::string largeText(70000, 't');
    const nnNoteId id = admin::addDocument(db, {{"Fits", admin::typeTextList, fits, 0},
                                                {"TooLarge", admin::typeTextList, tooLarge, 0},
                                                {"LargeText", nnTypeText, largeText, 0}});
    cNSFNote note(nsfDb.handle(), id, 2);
    EXPECT_EQ(note.itemText("Fits", true), std::string(65533, 'f') + ";");
    // Text is copied without the runtime's buffer, so the limit does not apply to its 70000
    // characters.
    EXPECT_EQ(note.itemText("LargeText", true), largeText);
    try {
        note.itemText("TooLarge", true);
        FAIL() << "converted";
    } catch (const cNotesErr& e) {
        EXPECT_STREQ(e.what(), "Item value is too large to convert to text");
        // No runtime call failed here, so the exception carries a status of 0.
        EXPECT_EQ(e.status(), 0);
        // Only the end is compared, because the source file may be recorded with its directories.
        EXPECT_TRUE(std::string(e.sourceFile()).ends_with("cpp_note.cpp"));
    }
}

TEST_F(NoteTest, FailedConversionRaisesInsteadOfReadingAsEmpty) {
    cNSFNote note(nsfDb.handle(), noteId, 2);
    // The planned answer of 0 is a text length, not a status: the conversion claims to have
    // written nothing for values that do hold data.
    ASSERT_TRUE(nnotes::testbed::setFaultPlan("valueToText=0"));
    for (const char* name : {"List", "Number"}) {
        try {
            note.itemText(name, true);
            FAIL() << name << " read as empty";
        } catch (const cNotesErr& e) {
            EXPECT_STREQ(e.what(), "Item value could not be converted to text") << name;
        }
    }
    // The fault plan is still set, so success here shows that the text value never reached the
    // conversion.
    EXPECT_EQ(note.itemText("Text", true), "hello");  // copied, never converted
}

}  // namespace
