// cNotesErr: the message shapes, the text form, copying and catching as std::exception.
#include "cNotesErr.h"

#include "nnotes/testbed.h"
#include "support/journal.h"
#include "support/runtime_fixture.h"
#include "support/runtime_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// A code the stand-in has no text for, so the hexadecimal form shows.
constexpr nnStatus unknownCode = 0x2345;
// Codes without a text whose hexadecimal form has letters: 0x0ABC, and 0xFABC, whose code bits are
// 0x3ABC.
constexpr nnStatus lettersCode = 0x0ABC;
constexpr nnStatus lettersAndFlagsCode = 0xFABC;

class NotesErrTest : public RuntimeTest {
protected:
    NotesErrTest() : RuntimeTest({.start = true}) {}

    void SetUp() override {
        RuntimeTest::SetUp();
        // The expected messages rely on these codes having no text. A fatal failure in SetUp keeps
        // the test body from running, so a code that gained a text shows up here and not as a
        // series of wrong messages.
        ASSERT_EQ(runtimeText(unknownCode), "");
        ASSERT_EQ(runtimeText(lettersCode), "");
        ASSERT_EQ(runtimeText(lettersAndFlagsCode), "");
    }
};

// One row of the table: the four constructor arguments and the whole message they must give.
struct Shape {
    nnStatus status;
    const char* context;
    const char* sourceFile;
    std::uint32_t line;
    const char* message;
};

TEST_F(NotesErrTest, ComposesEachShape) {
    // The parts are independent. Status 0 gives no text, a null context also drops its space while
    // an empty one keeps it, and a null file drops the tag. A path is cut after its last slash or
    // backslash. The line is padded to at least five digits, so 7 becomes 00007 and 123456 stays
    // whole. Flag bits vanish from the text, and percent signs in a context are copied as they
    // are.
    const Shape shapes[] = {
        {unknownCode, "ctx", "cpp_db.cpp", 166, "<23:45> ctx [cpp_db.cpp:00166]"},
        {unknownCode, "", "cpp_db.cpp", 322, "<23:45>  [cpp_db.cpp:00322]"},
        {unknownCode, nullptr, "cpp_note.cpp", 53, "<23:45> [cpp_note.cpp:00053]"},
        {0, "ctx", "f.cpp", 7, " ctx [f.cpp:00007]"},
        {0, "", "f.cpp", 7, "  [f.cpp:00007]"},
        {unknownCode, "ctx", nullptr, 7, "<23:45> ctx"},
        {0, nullptr, nullptr, 7, ""},
        {unknownCode, "ctx", "/build/src/cpp_db.cpp", 1, "<23:45> ctx [cpp_db.cpp:00001]"},
        {unknownCode, "ctx", "src\\cpp_db.cpp", 1, "<23:45> ctx [cpp_db.cpp:00001]"},
        {unknownCode, "ctx", "a\\b/c\\unit.cpp", 1, "<23:45> ctx [unit.cpp:00001]"},
        {unknownCode, "ctx", "f.cpp", 123456, "<23:45> ctx [f.cpp:123456]"},
        {unknownCode, "ctx", "f.cpp", 4294967295u, "<23:45> ctx [f.cpp:4294967295]"},
        {0x8000 | unknownCode, "ctx", "f.cpp", 1, "<23:45> ctx [f.cpp:00001]"},
        {unknownCode, "%s%n%%", "f.cpp", 1, "<23:45> %s%n%% [f.cpp:00001]"},
        {lettersCode, "ctx", "f.cpp", 1, "<0A:BC> ctx [f.cpp:00001]"},
        {lettersAndFlagsCode, "ctx", "f.cpp", 1, "<3A:BC> ctx [f.cpp:00001]"},
    };
    for (const Shape& s : shapes) {
        const cNotesErr err(s.status, s.context, s.sourceFile, s.line);
        EXPECT_STREQ(err.what(), s.message) << s.message;
        // status() returns the value as given, with the flag bits that the message leaves out.
        EXPECT_EQ(err.status(), s.status) << s.message;
        EXPECT_EQ(err.line(), s.line) << s.message;
    }
}

TEST_F(NotesErrTest, UsesTheRuntimeTextOfTheLow14Bits) {
    const nnStatus code = 0x1101;  // a status the stand-in returns, so it has a text
    const std::string text = runtimeText(code);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(cNotesErr(code, "x.db", "cpp_db.cpp", 166).what(), text + " x.db [cpp_db.cpp:00166]");
    // The flag bit changes neither the text nor the lookup, only status(). The two spaces before
    // the tag come from the empty context.
    const cNotesErr flagged(0x8000 | code, "", "cpp_db.cpp", 166);
    EXPECT_EQ(flagged.what(), text + "  [cpp_db.cpp:00166]");
    EXPECT_EQ(flagged.status(), 0x8000 | code);
}

// The lookup gets the code bits alone and the whole buffer; a status of 0 looks nothing up.
TEST_F(NotesErrTest, LooksUpTheCodeBitsInto260Bytes) {
    const nnStatus code = 0x1101;
    const std::string text = runtimeText(code);
    // Cleared after the expected text is fetched, so that only the two constructions below are
    // counted.
    nnotes::testbed::clearJournal();
    // 0xC000 sets both bits above the low 14. They must be gone from the lookup, which therefore
    // gets 0x1101, written as 4353 in the journal.
    EXPECT_EQ(cNotesErr(0xC000 | code, "x.db", "f.cpp", 1).what(), text + " x.db [f.cpp:00001]");
    static_cast<void>(cNotesErr(0, "x.db", "f.cpp", 1));
    const auto lookups = callsOf("errorText");
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(argsOf(lookups[0], {"reserved", "code", "buffer", "size"}),
              "reserved=0 code=4353 buffer=set size=260");
}

TEST_F(NotesErrTest, HexFormWhenTheLookupAnswersNothing) {
    // Forces a lookup without an answer, so the hexadecimal form appears whether or not the
    // runtime has a text for these codes.
    ASSERT_TRUE(nnotes::testbed::setFaultPlan("errorText=0"));
    const cNotesErr plain(0x0222, "$AssistFlags", "cpp_note.cpp", 53);
    const cNotesErr flagged(0x8222, "$AssistFlags", "cpp_note.cpp", 53);
    EXPECT_STREQ(plain.what(), "<02:22> $AssistFlags [cpp_note.cpp:00053]");
    EXPECT_STREQ(flagged.what(), plain.what());
    EXPECT_EQ(flagged.status(), 0x8222);
    EXPECT_STREQ(cNotesErr(0x0201, "d.db", "cpp_db.cpp", 166).what(),
                 "<02:01> d.db [cpp_db.cpp:00166]");
    // A lookup that answers a length but writes nothing gives the hexadecimal form too.
    ASSERT_TRUE(nnotes::testbed::setFaultPlan("errorText=5"));
    EXPECT_STREQ(cNotesErr(0x1101, "x.db", "f.cpp", 1).what(), "<11:01> x.db [f.cpp:00001]");
    // 999 is more than the 260 bytes of the buffer; a length alone, with nothing written, still
    // does not count as a text.
    ASSERT_TRUE(nnotes::testbed::setFaultPlan("errorText=999"));
    EXPECT_STREQ(cNotesErr(0x1101, "x.db", "f.cpp", 1).what(), "<11:01> x.db [f.cpp:00001]");
}

TEST_F(NotesErrTest, TextFormIsExactlyTheTextWithoutTag) {
    // This form takes a finished text. File and line can be read through their accessors but are
    // not added to the message.
    const cNotesErr err("Agent handle is null, can not set document context!", "cNotesAgent.cpp",
                        91);
    EXPECT_STREQ(err.what(), "Agent handle is null, can not set document context!");
    EXPECT_EQ(err.status(), 0);
    EXPECT_STREQ(err.sourceFile(), "cNotesAgent.cpp");
    EXPECT_EQ(err.line(), 91u);
    EXPECT_STREQ(cNotesErr(nullptr, "f.cpp", 1).what(), "???");
    EXPECT_STREQ(cNotesErr("", nullptr, 0).what(), "");
}

TEST_F(NotesErrTest, CopyKeepsEverythingWithItsOwnMessage) {
    // The check on sourceFile() below compares pointers: an error stores the address of the file
    // name, not its characters. The name must therefore outlive each error and its copies, as this
    // static array does.
    static const char file[] = "src/cpp_note.cpp";
    auto original = std::make_unique<cNotesErr>(unknownCode, "ctx", file, 479);
    const cNotesErr copy(*original);
    const std::string message = original->what();
    // Different addresses show that the copy has a message buffer of its own; reading it after the
    // original is destroyed confirms that.
    EXPECT_NE(copy.what(), original->what());
    EXPECT_EQ(copy.status(), unknownCode);
    EXPECT_EQ(copy.sourceFile(), file);
    EXPECT_EQ(copy.line(), 479u);
    original.reset();
    EXPECT_EQ(copy.what(), message);
}

TEST_F(NotesErrTest, CaughtAsStdExceptionGivesTheSameMessage) {
    try {
        // Caught by reference to the base, so the object is not sliced and what() still reaches
        // the message of cNotesErr.
        throw cNotesErr(unknownCode, "ctx", "f.cpp", 12);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "<23:45> ctx [f.cpp:00012]");
        return;
    }
    FAIL() << "not caught";
}

// check() raises only for a failure, and tags it with the line that called it.
TEST_F(NotesErrTest, CheckRaisesWithItsCallersLine) {
    EXPECT_NO_THROW(check(0, "ctx"));
    EXPECT_THROW(check(0x8000, "ctx"), cNotesErr);  // no code bits, but not 0
    // The offset counts the lines from here to the check() call inside the try block. Anything
    // inserted between the two has to change it.
    const std::uint32_t line = __LINE__ + 2;
    try {
        check(unknownCode, "ctx");
        FAIL() << "no error";
    } catch (const cNotesErr& e) {
        EXPECT_EQ(e.status(), unknownCode);
        EXPECT_EQ(e.line(), line);
        // The tag needs at most 33 bytes, even with a ten-digit line number and the closing null.
        char tag[64];
        std::snprintf(tag, sizeof tag, " [cNotesErr_test.cpp:%05u]", line);
        EXPECT_EQ(std::string(e.what()), std::string("<23:45> ctx") + tag);
    }
}

}  // namespace
