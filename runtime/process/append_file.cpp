// Appending lines to the trace, log and stats files, FIFOs included, never blocking a start.
#include "process/append_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nnotes::detail {
namespace {

// Writes all of data, looping over short writes and interruptions; false when some of it could
// not be written.
bool writeEvery(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Why the file at path cannot take lines, after its open failed with error.
std::string unusable(const std::string& path, int error) {
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    const std::string why = std::strerror(error);
    return !exists                                    ? "cannot be created: " + why
           : S_ISDIR(info.st_mode)                    ? "is a directory"
           : S_ISFIFO(info.st_mode) && error == ENXIO ? "a FIFO that no process reads"
                                                      : "cannot be opened: " + why;
}

}  // namespace

void AppendFile::close() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
}

int AppendFile::reopen(const std::string& path) {
    close();
    path_ = path;
    reported_ = false;
    created_ = false;
    if (path.empty()) {
        return 0;
    }
    // Without a reader a FIFO fails this open (ENXIO) instead of blocking in it. Exclusive first,
    // to learn whether this open makes the file.
    constexpr int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK;
    fd_ = ::open(path.c_str(), flags | O_EXCL, 0644);
    created_ = fd_ >= 0;
    if (fd_ < 0 && errno == EEXIST) {
        fd_ = ::open(path.c_str(), flags, 0644);
    }
    if (fd_ < 0) {
        return errno;
    }
    // Once open, lines wait for a slow reader as they would for a slow disk.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return 0;
}

std::optional<std::string> AppendFile::open(const std::string& path) {
    const int error = path == path_ && fd_ >= 0 ? 0 : reopen(path);
    if (error == 0) {
        return std::nullopt;
    }
    // The caller refuses the setting; a report of each line lost after that would only repeat it.
    reported_ = true;
    return unusable(path, error);
}

void AppendFile::append(const std::string& path, const std::string& line) {
    if (path.empty()) {
        return;
    }
    int error = path == path_ ? 0 : reopen(path);
    if (fd_ >= 0) {
        if (writeAll(fd_, line)) {
            return;
        }
        error = errno;
    }
    if (reported_) {
        return;
    }
    reported_ = true;
    writeAll(STDERR_FILENO, std::string("nnotes: cannot append to ") + setting_ + " file " + path +
                                ": " + std::strerror(error) + "\n");
}

void AppendFile::removeIfCreated() {
    if (created_) {
        ::unlink(path_.c_str());
        close();
        path_.clear();
    }
    created_ = false;
}

// Whatever the file is, a reader that went away must cost a line, not the process: SIGPIPE is
// held back for the write and a pending one taken off again, so the write fails with EPIPE instead.
bool writeAll(int fd, const std::string& data) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    const bool written = writeEvery(fd, data);
    const int error = errno;
    if (!written && error == EPIPE) {
        const timespec none{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return written;
}

}  // namespace nnotes::detail
