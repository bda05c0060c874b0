// The call journal: every argument a call is given is recorded, or the call is recorded, and
// traced, as one whose arguments could not be.
#include "process/call_journal.h"
#include "support/files.h"
#include "support/scoped_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nnotes::Call;
using nnotes::detail::CallArgs;
using nnotes::detail::CallJournal;
using nnotes::detail::Op;

constexpr const char* names[] = {"a0", "a1",  "a2",  "a3",  "a4",  "a5",  "a6",  "a7", "a8",
                                 "a9", "a10", "a11", "a12", "a13", "a14", "a15", "a16"};

// count arguments named a0, a1, ...: numbers, the last one the text "last".
CallArgs numbered(std::size_t count) {
    CallArgs args;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        args.number(names[i], i);
    }
    args.text(names[count - 1], "last");
    return args;
}

TEST(CallJournal, RecordsEveryArgumentOrSaysTheCallIsNotRecordable) {
    ScopedDir dir;
    const std::string trace = dir.file("trace");
    CallJournal journal;
    journal.keepCalls();
    ASSERT_FALSE(journal.openTrace(trace));

    journal.record(trace, Op::dbOpen, 0, numbered(16));
    // Seventeen: the call is not recordable, and none of its arguments is recorded.
    CallArgs over = numbered(17);
    int written = 0;
    over.put("*out", &written, 7);
    EXPECT_EQ(written, 7) << "a write-back past the room is still written";
    journal.record(trace, Op::noteOpen, 5, over);
    journal.record(trace, Op::noteClose, std::nullopt, numbered(17));

    const std::vector<Call> calls = journal.calls();
    ASSERT_EQ(calls.size(), 3u);
    ASSERT_EQ(calls[0].args.size(), 16u);
    EXPECT_EQ(calls[0].args[14], (Call::Arg{"a14", "14"}));
    EXPECT_EQ(calls[0].args[15], (Call::Arg{"a15", "\"last\""}));
    EXPECT_EQ(calls[1].text(), "noteOpen 5 arguments=not recordable");
    EXPECT_EQ(calls[2].text(), "noteClose arguments=not recordable");
    EXPECT_EQ(readFile(trace), "dbOpen 0\n"
                               "noteOpen 5 (arguments not recordable)\n"
                               "noteClose (arguments not recordable)\n");
}

// A program's run traces its calls and keeps none: only the test API asks for them.
TEST(CallJournal, KeepsTheCallsOnlyOnceAsked) {
    ScopedDir dir;
    const std::string trace = dir.file("trace");
    CallJournal journal;
    ASSERT_FALSE(journal.openTrace(trace));
    journal.record(trace, Op::dbOpen, 0, numbered(2));
    EXPECT_TRUE(journal.calls().empty());
    journal.keepCalls();
    journal.record(trace, Op::dbClose, std::nullopt, numbered(1));
    ASSERT_EQ(journal.calls().size(), 1u);
    EXPECT_EQ(journal.calls()[0].line(), "dbClose");
    EXPECT_EQ(readFile(trace), "dbOpen 0\ndbClose\n");
}

}  // namespace
