// cNotesErr: the one exception type of Kelvo. It composes its whole message when it is built:
// the runtime's text for the status, the raise site's context, and a tag naming the source file
// and line.
#pragma once

#include "notes_runtime.h"

#include <cstdint>
#include <exception>
#include <string>

class cNotesErr : public std::exception {
public:
    // Message: status text (or "<hh:ll>"), then " context" when given, then " [file:line]"
    // when sourceFile is given.
    cNotesErr(nnStatus status, const char* context, const char* sourceFile, std::uint32_t line);
    // Message: exactly text, or "???" without one; status 0 and no tag.
    cNotesErr(const char* text, const char* sourceFile, std::uint32_t line);
    cNotesErr(const cNotesErr&) = default;
    cNotesErr& operator=(const cNotesErr&) = default;
    ~cNotesErr() override = default;

    const char* what() const noexcept override;

    nnStatus status() const noexcept { return status_; }
    const char* sourceFile() const noexcept { return sourceFile_; }
    std::uint32_t line() const noexcept { return line_; }

private:
    nnStatus status_;
    std::string message_;
    const char* sourceFile_;  // a literal of the raise site; not owned
    std::uint32_t line_;
};

// The raise sites' helpers. Each tags the error with its caller's own file and line, so every
// raise site keeps a tag of its own while it stays one line. (The two builtins in default
// arguments take the caller's place, as std::source_location does; not every standard library
// this builds with has that.)

// Raises cNotesErr with status and context, whatever the status (a failed lookup may carry 0).
[[noreturn]] inline void raiseError(nnStatus status, const char* context,
                                    const char* sourceFile = __builtin_FILE(),
                                    std::uint32_t line = __builtin_LINE()) {
    throw cNotesErr(status, context, sourceFile, line);
}

// Raises cNotesErr with status and context when status is not 0: any bit set is a failure,
// bit 15 and bit 14 alone included.
inline void check(nnStatus status, const char* context, const char* sourceFile = __builtin_FILE(),
                  std::uint32_t line = __builtin_LINE()) {
    if (status != 0) {
        raiseError(status, context, sourceFile, line);
    }
}

// Raises the text-only cNotesErr (status 0, the text alone, no tag) unless holds.
inline void checkThat(bool holds, const char* text, const char* sourceFile = __builtin_FILE(),
                      std::uint32_t line = __builtin_LINE()) {
    if (!holds) {
        throw cNotesErr(text, sourceFile, line);
    }
}
