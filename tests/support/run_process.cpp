// Spawning a child with its own environment, and collecting its output until it ends or times out.
#include "support/run_process.h"

#include "support/files.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Starts a program on two pipes, polls both in one loop until they end, time runs out or polling
// fails, then reaps the child and turns its wait status into an exit code or a signal. The
// arguments and environment are copied into local vectors first, because argvOf hands out pointers
// into them that must hold until the spawn. The line helpers further down take no part in a run;
// they cut text into lines and strip log stamps.
extern char** environ;

namespace {

// This process's environment without the names to unset or to set, then those to set.
std::vector<std::string> childEnvironment(const RunOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        const auto& unset = options.unsetEnv;
        // A name in both env and unsetEnv ends up set: the inherited entry is dropped here and the
        // new value is added below.
        if (!options.env.contains(name) &&
            std::find(unset.begin(), unset.end(), name) == unset.end()) {
            env.push_back(entry);
        }
    }
    for (const auto& [name, value] : options.env) {
        env.push_back(name + "=" + value);
    }
    return env;
}

}  // namespace

std::vector<char*> argvOf(std::vector<std::string>& texts) {
    std::vector<char*> result;
    // By reference, since data() of a loop copy would dangle after each pass.
    for (auto& t : texts) {
        result.push_back(t.data());
    }
    result.push_back(nullptr);
    return result;
}

RunResult runProcess(const std::vector<std::string>& argv, const RunOptions& options) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = childEnvironment(options);
    std::vector<char*> argp = argvOf(args);
    std::vector<char*> envp = argvOf(env);

    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps a child started by another thread from inheriting these write ends,
    // which would hold back end of file here. The dup2 actions below clear the flag on the child's
    // own copies.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (options.errReader == ErrReader::closedBeforeRun) {
        close(errPipe[0]);
        errPipe[0] = -1;
    }
    // Spawned, not forked: a fork copies the test process's page tables, and under the
    // sanitizers, whose test processes are large, runs started from many threads at once wait
    // on each other for that.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The actions run in the child before the exec, so a relative argv[0] is looked up from
    // workDir.
    if (!options.workDir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workDir.c_str());
    }
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, read would never report end of file and each run would
    // last until its timeout.
    close(outPipe[1]);
    close(errPipe[1]);

    RunResult result;
    if (spawned != 0) {
        // As a shell reports a program it cannot run.
        close(outPipe[0]);
        if (errPipe[0] >= 0) {
            close(errPipe[0]);
        }
        result.exitCode = 127;
        result.err = argv[0] + ": " + std::strerror(spawned) + "\n";
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    // poll skips an entry whose descriptor is -1, so that value marks a closed pipe throughout.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = errPipe[0] >= 0 ? 2 : 1;
    while (open > 0) {
        // Worked out anew each pass, so steady output cannot push the deadline back. The cast cuts
        // fractions: 0.6 ms left counts as 0 and ends the run.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            // The child is not reaped yet, so pid still names it; waitpid below collects it.
            kill(pid, SIGKILL);
            break;
        }
        const int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<size_t>(n));
                }
                // A hang-up alone does not close the pipe, as data may still wait in it; only an
                // empty read or a real error does.
                const bool ended = n == 0 || (n < 0 && errno != EINTR);
                // The whole read is kept: "a\nb\n" arriving at once leaves both lines in err.
                const bool lineRead = i == 1 &&
                                      options.errReader == ErrReader::closedAfterFirstLine &&
                                      result.err.find('\n') != std::string::npos;
                if (ended || lineRead) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // exitCode stays -1 here, which tells a killed child from one that exited.
        result.signal = WTERMSIG(status);
    }
    return result;
}

std::string builtProgram(const std::string& name) {
    return std::string(KELVO_BIN_DIR) + "/" + name;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final line end adds no empty line, but an inner one does: "a\n\nb\n" gives "a", "" and
    // "b".
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> readLines(const std::string& path) {
    return splitLines(readFile(path));
}

// Matched by hand: std::regex trips -Werror=maybe-uninitialized in optimised sanitizer builds.
std::string withoutTimestamp(const std::string& line) {
    const std::string shape = "0000-00-00 00:00:00  ";  // '0' stands for any digit
    if (line.size() < shape.size()) {
        return line;
    }
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        // Only the shape counts, not the date: "9999-99-99 99:99:99  x" gives "x", while a single
        // space after the time leaves the line whole.
        if (shape[i] == '0' ? !digit : line[i] != shape[i]) {
            return line;
        }
    }
    return line.substr(shape.size());
}
