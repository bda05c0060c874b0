// Appending lines to the trace and log files, FIFOs included, without ever blocking a start.
#include "append_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nnotes::detail {
namespace {

// A reader that went away must cost a line, not the process: SIGPIPE is held back for the write
// and a pending one taken off again, so the write fails with EPIPE instead.
bool writeToPipe(int fd, const std::string& data) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    const bool written = writeAll(fd, data);
    const int error = errno;
    if (!written && error == EPIPE) {
        const timespec none{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return written;
}

}  // namespace

AppendFile::~AppendFile() {
    close();
}

void AppendFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool AppendFile::open(const std::string& path) {
    if (path == path_ && fd_ >= 0) return true;
    close();
    path_ = path;
    reported_ = false;
    if (path.empty()) return true;
    // Without a reader a FIFO fails this open (ENXIO) instead of blocking in it.
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd_ < 0) return false;
    // Once open, lines wait for a slow reader as they would for a slow disk.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    struct stat info {};
    isPipe_ = ::fstat(fd_, &info) == 0 && S_ISFIFO(info.st_mode);
    return true;
}

void AppendFile::append(const std::string& path, const std::string& line) {
    if (path.empty()) return;
    bool written = false;
    int error = 0;
    if (open(path)) {
        written = isPipe_ ? writeToPipe(fd_, line) : writeAll(fd_, line);
        error = errno;
    } else {
        error = errno;
    }
    if (written || reported_) return;
    reported_ = true;
    writeAll(STDERR_FILENO, std::string("nnotes: cannot append to ") + setting_ + " file " + path +
                                ": " + std::strerror(error) + "\n");
}

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace nnotes::detail
