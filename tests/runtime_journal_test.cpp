// The journal: what each call was given and what it wrote back, and which argument vector the
// calls after the adoption were handed.
#include "nnotes/admin.h"
#include "nnotes/testbed.h"
#include "support/runtime_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using nnotes::testbed::Call;

// Renders the journal as one line per call, in call order, so a test can compare a whole sequence
// with one expected vector. An extra, missing or reordered call then fails the comparison just as
// a wrong argument does.
std::vector<std::string> callTexts() {
    std::vector<std::string> texts;
    for (const Call& call : nnotes::testbed::calls()) {
        texts.push_back(call.text());
    }
    return texts;
}

using JournalTest = DbFixture;

TEST_F(JournalTest, EachCallRecordsItsArgumentsAndWhatItWroteBack) {
    const nnNoteId id = addAgent("Report|rep", "AB");
    ::testing::internal::CaptureStderr();
    // Makes the expected list start at the nnDbOpen below, whatever the setup recorded.
    nnotes::testbed::clearJournal();

    nnDbHandle database = 0;
    nnDbOpen("sample.db", &database);
    nnNoteId found = 0;
    // Finds the note by the part of its name after the bar, "rep", although the case differs, and
    // writes back id 1.
    NIFFindDesignNote(database, "REP", 512, &found);
    // Expected to fail with 1028, so its line ends at reserved2=8 with no id written back. The odd
    // values -9 and 8 show that the reserved arguments are recorded as given.
    nnDesignLookupExt(database, "rep", 512, -9, &found, 8);
    nnNoteHandle note = 0;
    nnNoteOpen(database, id, 2, &note);
    nnBlockRef value{};
    std::uint16_t type = 0;
    // The length written back counts the value's type word as well: two bytes of type and the two
    // of "AB" make the expected 4.
    std::uint32_t length = 0;
    // Only nameLength bytes of the name count.
    nnItemInfo(note, "$AssistFlags and more", 12, nullptr, &type, &value, &length);
    // The lines for lock, unlock and the closing calls have no status number after the call's
    // name, unlike those of the calls that return one.
    nnBlockLock(value.pool);
    nnBlockUnlock(value.pool);
    nnItemDelete(note, "$assistflags", 12);
    nnItemAppend(note, 5, "$AssistFlags", 12, nnTypeText, "ABE", 3);
    nnNoteUpdate(note, 7);
    nnNoteClose(note);
    nnAgentHandle agent = 0;
    AgentOpen(database, id, &agent);
    nnRunContext context = 0;
    AgentCreateRunContext(agent, nullptr, 6, &context);
    AgentRedirectStdout(context, 3);
    nnAgentDestroyRunContext(context);
    nnAgentClose(agent);
    nnDbClose(database);
    // A value as it lies in memory: the type word 0x0B01 with its low byte first, then two entries
    // parted by a zero byte. The array has no terminator, so sizeof gives exactly the 5 bytes
    // recorded as valueLength.
    const char list[] = {0x01, 0x0B, 'A', '\0', 'B'};
    char text[80] = "";
    nnValueToText(0x0B01, list, sizeof list, ';', 1, 2, text, sizeof text);
    // Six bytes hold five characters and the terminator, so the message is cut to "Datab" and the
    // call returns 5.
    char small[6] = "";
    nnErrorText(4, 0x9101, small, sizeof small);
    nnLogMessage("Kelvo: %s has %d\n", 3, "Report\tx", 2);
    ::testing::internal::GetCapturedStderr();

    // The runtime picks the handle and pool numbers, so the expected lines are built from what
    // this run was given.
    const std::string d = std::to_string(database);
    const std::string n = std::to_string(note);
    const std::string a = std::to_string(agent);
    const std::string c = std::to_string(context);
    const std::string p = std::to_string(value.pool);
    // Numbers appear in decimal, so type 0x0B01 reads 2817, and control bytes appear as \x with
    // two hex digits. What a call wrote back follows its arguments, marked with an asterisk.
    const std::vector<std::string> expected = {
        "dbOpen 0 path=\"sample.db\" db=set *db=" + d,
        "designLookup 0 db=" + d + " name=\"REP\" noteClass=512 id=set *id=1",
        "designLookupExt 1028 db=" + d +
            " name=\"rep\" noteClass=512 reserved1=-9 id=set reserved2=8",
        "noteOpen 0 db=" + d + " id=1 flags=2 note=set *note=" + n,
        "itemInfo 0 note=" + n +
            " name=\"$AssistFlags\" nameLength=12 itemBlock=null"
            " dataType=set valueBlock=set valueLength=set *valueBlock.pool=" +
            p + " *valueBlock.offset=8 *dataType=1280 *valueLength=4",
        "blockLock pool=" + p,
        "blockUnlock pool=" + p,
        "itemDelete 0 note=" + n + " name=\"$assistflags\" nameLength=12",
        "itemAppend 0 note=" + n +
            " itemFlags=5 name=\"$AssistFlags\" nameLength=12"
            " dataType=1280 value=\"ABE\" valueLength=3",
        "noteUpdate 0 note=" + n + " flags=7",
        "noteClose note=" + n,
        "agentOpen 0 db=" + d + " id=1 agent=set *agent=" + a,
        "agentCreateRunContext 0 agent=" + a +
            " reserved1=null reserved2=6 context=set"
            " *context=" +
            c,
        "agentRedirectStdout 0 context=" + c + " redirection=3",
        "agentDestroyRunContext context=" + c,
        "agentClose agent=" + a,
        "dbClose db=" + d,
        "valueToText 3 dataType=2817 value=\"\\x01\\x0BA\\x00B\" valueLength=5 separator=\";\""
        " reserved1=1 reserved2=2 buffer=set size=80 *buffer=\"A;B\"",
        // The code as the caller gave it, the flag bit included.
        "errorText 5 reserved=4 code=37121 buffer=set size=6 *buffer=\"Datab\"",
        // The text as the call formatted it, its line end and its tab included.
        "logMessage format=\"Kelvo: %s has %d\\x0A\" status=3 text=\"Kelvo: Report\\x09x has "
        "2\\x0A\"",
    };
    EXPECT_EQ(callTexts(), expected);
}

TEST_F(JournalTest, AFailedCallRecordsWhatItWasGivenAndNothingWrittenBack) {
    // The plan makes the open fail with a chosen status, 0x1109, which the journal prints as 4361.
    ASSERT_TRUE(nnotes::testbed::setFaultPlan("dbOpen=0x1109"));
    nnDbHandle database = 0;
    EXPECT_EQ(nnDbOpen("sample.db", &database), 0x1109);
    // The text db=set says that an output pointer was passed; the missing *db says that nothing
    // was written through it.
    EXPECT_EQ(callTexts(), std::vector<std::string>{"dbOpen 4361 path=\"sample.db\" db=set"});
}

// The task goes on with the copy that adoption handed out; a call handed the process's own pair,
// or any other, says so.
TEST_F(JournalTest, CallsAfterTheAdoptionSayWhichArgumentVectorTheyWereGiven) {
    // Writable arrays, because an argument vector is made of char pointers, which string literals
    // do not convert to.
    char program[] = "kelvo";
    char option[] = "-h";
    char* original[] = {program, option, nullptr};
    int argc = 0;
    char** adopted = nullptr;
    ASSERT_EQ(nnArgsAdopt(2, original, &argc, &adopted), 0);
    ASSERT_EQ(argc, 2);
    ASSERT_NE(adopted, original);
    EXPECT_STREQ(adopted[0], "kelvo");
    EXPECT_STREQ(adopted[1], "-h");
    EXPECT_EQ(adopted[2], nullptr);
    // The strings are copied too, not just the array of pointers to them.
    EXPECT_NE(adopted[0], program);

    // Shares its first string with the original vector but is another array, so the expected
    // argv=other shows that equal strings do not make it the original.
    char* other[] = {program, nullptr};
    nnotes::testbed::clearJournal();
    nnTaskPrologue(argc, adopted);
    nnTaskPrologue(2, original);
    nnTaskPrologue(1, other);
    nnTaskPrologue(1, adopted);  // the copy, but not the whole of it
    nnTaskPrologue(0, nullptr);
    // Expected to fail with 4368, and its line still names the vector it was given.
    nnEntryRegister(nullptr, 2, original, 0, 0);
    // The release itself is still recorded with argv=adopted, so the vector has to be classified
    // before the copy is forgotten.
    nnArgsRelease(argc, adopted);
    // Released: the copy is gone, so nothing is the adopted vector any more.
    nnTaskPrologue(argc, adopted);
    EXPECT_EQ(callTexts(), (std::vector<std::string>{
                               "taskPrologue 0 argc=2 argv=adopted",
                               "taskPrologue 0 argc=2 argv=original",
                               "taskPrologue 0 argc=1 argv=other",
                               "taskPrologue 0 argc=1 argv=other",
                               "taskPrologue 0 argc=0 argv=null",
                               "entryRegister 4368 entry=null argc=2 argv=original reserved1=0"
                               " reserved2=0",
                               "argsRelease argc=2 argv=adopted",
                               "taskPrologue 0 argc=2 argv=other",
                           }));
}

// Here nnRuntimeStop stands in for nnArgsRelease. The pointer handed to the prologue afterwards
// has the same value as before, yet it counts as other because the runtime no longer holds an
// adopted copy.
TEST_F(JournalTest, TheRuntimeStopReleasesAnAdoptedCopyLeftBehind) {
    char program[] = "kelvo";
    char* original[] = {program, nullptr};
    int argc = 0;
    char** adopted = nullptr;
    ASSERT_EQ(nnArgsAdopt(1, original, &argc, &adopted), 0);
    nnRuntimeStop();
    // Comes after the stop, so that the prologue is the one call left to compare.
    nnotes::testbed::clearJournal();
    nnTaskPrologue(argc, adopted);
    EXPECT_EQ(callTexts(), std::vector<std::string>{"taskPrologue 0 argc=1 argv=other"});
}

}  // namespace
