// The signer's name from the password file, and the signing time.
#include "process/signer.h"

#include "process/log.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace nnotes::detail {
namespace {

// Whether a password file line ("name:password:uid:...", its end included) is uid's; its name.
bool isEntryOf(std::string_view line, uid_t uid, std::string_view& name) {
    const std::size_t nameEnd = line.find(':');
    const std::size_t passwordEnd =
        nameEnd == std::string_view::npos ? nameEnd : line.find(':', nameEnd + 1);
    if (passwordEnd == std::string_view::npos) {
        return false;
    }
    const std::string_view rest = line.substr(passwordEnd + 1);
    const std::string_view field = rest.substr(0, rest.find_first_of(":\n"));
    uid_t found = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), found);
    name = line.substr(0, nameEnd);
    return error == std::errc{} && end == field.data() + field.size() && found == uid;
}

// What getline() grows, freed on every way out.
struct LineBuffer {
    char* data = nullptr;
    std::size_t capacity = 0;
    ~LineBuffer() { std::free(data); }
};

}  // namespace

std::string userName(const std::string& passwdPath, uid_t uid) {
    // C stdio, not a stream: a stream would set up the C++ locales, which costs a run more than
    // the rest of the lookup. getline() takes lines of any length.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(passwdPath.c_str(), "re"),
                                                               std::fclose);
    LineBuffer line;
    ssize_t length = 0;
    while (file && (length = getline(&line.data, &line.capacity, file.get())) >= 0) {
        std::string_view name;
        if (isEntryOf({line.data, static_cast<std::size_t>(length)}, uid, name)) {
            return name.empty() ? std::to_string(uid) : std::string(name);
        }
    }
    return std::to_string(uid);
}

Signature signatureNow() {
    return {userName("/etc/passwd", geteuid()), timeNow("%Y-%m-%dT%H:%M:%SZ", true)};
}

}  // namespace nnotes::detail
