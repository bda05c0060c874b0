// The signer's name as the password file gives it, read a line at a time of any length, and the
// signing time, in UTC whatever the process's time zone.
#include "process/signer.h"
#include "support/files.h"
#include "support/scoped_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace {

using nnotes::detail::signatureNow;
using nnotes::detail::userName;

// The process's time zone set to zone for the scope, and then as it was.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            before_ = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        before_ ? setenv("TZ", before_->c_str(), 1) : unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> before_;
};

// The time t as a signature stamps it, read in UTC or in the local time zone.
std::string stamp(std::time_t t, bool utc) {
    std::tm parts{};
    utc ? gmtime_r(&t, &parts) : localtime_r(&t, &parts);
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts));
}

TEST(UserName, IsTheFirstEntryOfTheUidOrElseItsNumber) {
    const std::string longLine = "wide:x:2000:2000:" + std::string(10000, 'g') + ":/home:/bin/sh";
    struct Case {
        const char* what;
        std::string file;
        uid_t uid;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"plain", "root:x:0:0::/root:/bin/sh\nops:x:1000:1000::/home/ops:/bin/sh\n", 1000, "ops"},
        {"after a line of 10 KB", longLine + "\nops:x:1000:1000::/home/ops:/bin/sh\n", 1000, "ops"},
        {"its own line of 10 KB", "root:x:0:0::/root:/bin/sh\n" + longLine + "\n", 2000, "wide"},
        {"last line without its end", "root:x:0:0::/root:/bin/sh\nops:x:1000:1", 1000, "ops"},
        {"the uid ends the line", "root:x:0:0::/root:/bin/sh\nops:x:1000\n", 1000, "ops"},
        {"the uid last on a line of 600 bytes", "long:" + std::string(590, 'p') + ":1000\n", 1000,
         "long"},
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
    EXPECT_EQ(userName(dir.file("none"), 7), "7");
}

// The tests run where local time is UTC; here the zone is five and a half hours ahead of it.
TEST(Signature, IsStampedInUtcInAnyTimeZone) {
    const ScopedTimeZone zone("IST-5:30");
    const std::time_t before = std::time(nullptr);
    ASSERT_NE(stamp(before, false), stamp(before, true));  // the zone is in force
    const std::string signedAt = signatureNow().signedAt;
    const std::time_t after = std::time(nullptr);
    EXPECT_LE(stamp(before, true), signedAt);
    EXPECT_LE(signedAt, stamp(after, true));
}

}  // namespace
