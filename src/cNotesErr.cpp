// cNotesErr: composes the message once, at construction, from the runtime's status text, the
// raise site's context and a tag with the source file's name and line.
#include "cNotesErr.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::uint16_t errorTextSize = 260;

// The file's name after its last separator; build paths never reach a message.
const char* fileNameOf(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') {
            name = p + 1;
        }
    }
    return name;
}

std::string statusText(nnStatus status) {
    std::string text(errorTextSize, '\0');
    const std::uint16_t length = nnErrorText(0, status & nnCodeMask, text.data(), errorTextSize);
    // Only ever cut, also at a NUL: a length beyond what was written must neither grow the text
    // nor hide the context and tag behind a NUL in what().
    text.resize(std::min(length, errorTextSize));
    text.resize(std::char_traits<char>::length(text.c_str()));
    if (text.empty()) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "<%02X:%02X>", (status >> 8) & 0x3Fu, status & 0xFFu);
        text = hex;
    }
    return text;
}

std::string locationTag(const char* sourceFile, std::uint32_t line) {
    const char* name = fileNameOf(sourceFile);
    const unsigned lineNumber = line;
    const int length = std::snprintf(nullptr, 0, " [%s:%05u]", name, lineNumber);
    std::string tag(static_cast<std::size_t>(std::max(length, 0)), '\0');
    std::snprintf(tag.data(), tag.size() + 1, " [%s:%05u]", name, lineNumber);
    return tag;
}

}  // namespace

cNotesErr::cNotesErr(nnStatus status, const char* context, const char* sourceFile,
                     std::uint32_t line)
    : status_(status), sourceFile_(sourceFile), line_(line) {
    if (status != 0) {
        message_ = statusText(status);
    }
    if (context != nullptr) {
        message_ += ' ';
        message_ += context;
    }
    if (sourceFile != nullptr) {
        message_ += locationTag(sourceFile, line);
    }
}

cNotesErr::cNotesErr(const char* text, const char* sourceFile, std::uint32_t line)
    : status_(0), message_(text != nullptr ? text : "???"), sourceFile_(sourceFile), line_(line) {}

const char* cNotesErr::what() const noexcept {
    return message_.c_str();
}
