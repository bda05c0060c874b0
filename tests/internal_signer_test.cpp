// The signer's name as the password file gives it, read a line at a time of any length.
#include "process/signer.h"
#include "support/files.h"
#include "support/scoped_dir.h"

#include <gtest/gtest.h>

namespace {

using nnotes::detail::userName;

// Each case writes a whole password file and looks up one uid; when no usable entry is found, the
// expected name is the uid in decimal.
TEST(UserName, IsTheFirstEntryOfTheUidOrElseItsNumber) {
    // A reader with a fixed buffer would split this line and could take its tail for another
    // entry.
    const std::string longLine = "wide:x:2000:2000:" + std::string(10000, 'g') + ":/home:/bin/sh";
    struct Case {
        const char* what;
        std::string file;
        uid_t uid;
        std::string name;
    };
    // Uid 100 must not stop at "ten", whose 10 is only a prefix. An empty name in the first match
    // ends the search, so "later" is not taken.
    const std::vector<Case> cases = {
        {"plain", "root:x:0:0::/root:/bin/sh\nops:x:1000:1000::/home/ops:/bin/sh\n", 1000, "ops"},
        {"after a line of 10 KB", longLine + "\nops:x:1000:1000::/home/ops:/bin/sh\n", 1000, "ops"},
        {"its own line of 10 KB", "root:x:0:0::/root:/bin/sh\n" + longLine + "\n", 2000, "wide"},
        {"last line without its end", "root:x:0:0::/root:/bin/sh\nops:x:1000:1", 1000, "ops"},
        {"the first of two", "ops:x:1000:1::/:\nalso:x:1000:1::/:\n", 1000, "ops"},
        {"no entry", "root:x:0:0::/root:/bin/sh\n", 1000, "1000"},
        {"an entry without a name", ":x:1000:1000::/:\nlater:x:1000:1::/:\n", 1000, "1000"},
        {"the whole field is the uid", "ten:x:10:1::/:\nhundred:x:100:1::/:\n", 100, "hundred"},
        {"lines that are no entry", "junk\nno:uid\nbad:x:1000x:1::/:\nneg:x:-1000:1\n\n", 1000,
         "1000"},
        {"empty file", "", 0, "0"},
    };
    ScopedDir dir;
    const std::string passwd = dir.file("passwd");
    for (const Case& c : cases) {
        writeFile(passwd, c.file);
        EXPECT_EQ(userName(passwd, c.uid), c.name) << c.what;
    }
    // A file that does not exist gives the number too, like one without a matching entry.
    EXPECT_EQ(userName(dir.file("none"), 7), "7");
}

}  // namespace
