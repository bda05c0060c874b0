// The signer's name from the password file, and the signing time.
#include "process/signer.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace nnotes::detail {
namespace {

// The name and uid fields of a password file line, if it has them and the uid is a number.
bool entryOf(std::string_view line, std::string_view& name, uid_t& uid) {
    const std::size_t nameEnd = line.find(':');
    const std::size_t passwordEnd =
        nameEnd == std::string_view::npos ? nameEnd : line.find(':', nameEnd + 1);
    if (passwordEnd == std::string_view::npos) {
        return false;
    }
    const std::string_view rest = line.substr(passwordEnd + 1);
    const std::string_view field = rest.substr(0, rest.find(':'));
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), uid);
    if (error != std::errc{} || end != field.data() + field.size() || field.empty()) {
        return false;
    }
    name = line.substr(0, nameEnd);
    return true;
}

// The lines of a file, each without its end and of any length. C stdio, not a stream: a stream
// would set up the C++ locales, which costs a run more than the rest of the lookup.
class Lines {
public:
    explicit Lines(const std::string& path) : file_(std::fopen(path.c_str(), "re")) {}
    ~Lines() {
        std::free(buffer_);
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    Lines(const Lines&) = delete;
    Lines& operator=(const Lines&) = delete;

    // The next line, valid until the next call; nullopt at the end or when the file is unreadable.
    std::optional<std::string_view> next() {
        if (file_ == nullptr) {
            return std::nullopt;
        }
        const ssize_t length = getline(&buffer_, &capacity_, file_);
        if (length < 0) {
            return std::nullopt;
        }
        std::string_view line(buffer_, static_cast<std::size_t>(length));
        if (line.ends_with('\n')) {
            line.remove_suffix(1);
        }
        return line;
    }

private:
    std::FILE* file_;
    char* buffer_ = nullptr;  // getline's, grown as it needs
    std::size_t capacity_ = 0;
};

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace

std::string userName(const std::string& passwdPath, uid_t uid) {
    Lines lines(passwdPath);
    while (const auto line = lines.next()) {
        std::string_view name;
        uid_t found = 0;
        if (entryOf(*line, name, found) && found == uid) {
            return name.empty() ? std::to_string(uid) : std::string(name);
        }
    }
    return std::to_string(uid);
}

Signature signatureNow() {
    return {userName("/etc/passwd", geteuid()), utcNow()};
}

}  // namespace nnotes::detail
