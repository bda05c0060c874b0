// Seeing where a writer flushes standard output: stdout is swapped for a fully buffered stream
// that records each write reaching it, and with full buffering each such write is one flush.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace stdout_flushes_detail {

inline std::vector<std::string> recorded;

inline ssize_t record(void*, const char* data, std::size_t size) {
    recorded.emplace_back(data, size);
    return static_cast<ssize_t>(size);
}

}  // namespace stdout_flushes_detail

// From here on, stdout records its flushes; the previous stream is flushed first and returned.
// The recording stream takes no memory once made, so an allocation test can run beneath it.
inline std::FILE* recordStdoutFlushes() {
    static char buffer[1 << 16];
    std::fflush(stdout);
    stdout_flushes_detail::recorded.clear();
    cookie_io_functions_t io{};
    io.write = stdout_flushes_detail::record;
    std::FILE* recording = fopencookie(nullptr, "w", io);
    if (recording == nullptr) {
        return nullptr;
    }
    std::setvbuf(recording, buffer, _IOFBF, sizeof buffer);
    std::FILE* previous = stdout;
    stdout = recording;
    return previous;
}

// What reached the recording stream so far, one text per flush; what it still buffers is not
// among them.
inline const std::vector<std::string>& recordedStdoutFlushes() {
    return stdout_flushes_detail::recorded;
}

// The flushes that write made on stdout; what it left in the buffer comes last, as one more text.
inline std::vector<std::string> stdoutFlushesOf(const std::function<void()>& write) {
    std::FILE* previous = recordStdoutFlushes();
    if (previous == nullptr) {
        return {"<stdout could not be recorded>"};
    }
    write();
    std::FILE* recording = stdout;
    stdout = previous;
    std::fclose(recording);
    return stdout_flushes_detail::recorded;
}

// text cut after each newline: the flushes of a writer that flushes after every newline.
inline std::vector<std::string> cutAfterNewlines(std::string_view text) {
    std::vector<std::string> pieces;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
        pieces.emplace_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return pieces;
}
