// The built kelvo under address-space limits (RLIMIT_AS, set in the child before it execs), from
// too small to start to enough to complete: the static program the build makes and a dynamically
// linked one built from the same sources. Every run that gets to run must end with an exit code
// the README's table explains, never a signal, and leave the agent's flags whole; a run that
// cannot even exec or load its libraries is counted apart.
#include "nnotes/admin.h"
#include "support/files.h"
#include "support/proof.h"
#include "support/run_process.h"
#include "support/runtime_fixture.h"
#include "support/runtime_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace proof;

const std::string agentName = "Nightly";

struct LimitedRun {
    bool execed = false;  // the exec itself succeeded
    int exitCode = -1;    // when the program exited
    int signal = 0;       // the signal that ended it
    std::string out;
    std::string err;
};

// Runs program with args under an address-space limit of `limit` bytes, standard output and error
// into files in dir, and the environment without any NNOTES_ setting but NNOTES_DATA.
LimitedRun runUnderLimit(const std::string& program, const std::vector<std::string>& args,
                         const ScopedDir& dir, rlim_t limit) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> env{"NNOTES_DATA=" + dir.path().string()};
    for (char** e = environ; *e != nullptr; ++e) {
        if (!std::string(*e).starts_with("NNOTES_")) {
            env.emplace_back(*e);
        }
    }
    std::vector<char*> argv = argvOf(words);
    std::vector<char*> envp = argvOf(env);
    const std::string outPath = dir.file("limited.out");
    const std::string errPath = dir.file("limited.err");

    // The child tells a failed exec through this pipe; a successful one closes it unwritten.
    int execPipe[2];
    if (pipe2(execPipe, O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Only calls that are safe between fork and exec.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        const rlimit as{limit, limit};
        setrlimit(RLIMIT_AS, &as);
        execve(argv[0], argv.data(), envp.data());
        const int error = errno;
        if (write(execPipe[1], &error, sizeof error) != sizeof error) {
            _exit(126);
        }
        _exit(127);
    }
    close(execPipe[1]);
    int execError = 0;
    const bool execFailed = read(execPipe[0], &execError, sizeof execError) == sizeof execError;
    close(execPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    LimitedRun run;
    run.execed = !execFailed;
    if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

// How a run under a limit ended.
enum class Ending { apart, completed, failedRun, failedStart, unexplained };

// What the README's table explains: 0 for a completed run, 255 for a failed one, or the start-up
// failure value: the length of the status text printed on standard output (the stand-in's
// lookup answers that length), or 255 when its low byte is 0.
Ending endingOf(const LimitedRun& run, bool programReached) {
    if (!run.execed) {
        return Ending::apart;
    }
    // The dynamic loader, or the static C library's start-up, could not map what it needs, and
    // says so (exit 127): the program never ran.
    if (run.exitCode == 127 && run.out.empty()) {
        return Ending::apart;
    }
    // An exec that cannot map the program once it has dropped the old one, and a static C
    // library that cannot map its start-up memory, end the process with a fault before main. The
    // test cannot tell that from a fault of the program's own, so a fault counts apart only below
    // the first limit at which a run reached the program; an abort (std::terminate) never does.
    if (run.signal == SIGSEGV && !programReached) {
        return Ending::apart;
    }
    if (run.signal != 0) {
        return Ending::unexplained;
    }
    if (run.exitCode == 0 && run.out.empty()) {
        return Ending::completed;
    }
    if (run.exitCode == 255) {
        return Ending::failedRun;
    }
    const std::string head = "\r\n";
    const std::string tail = "\r\n\r\n";
    if (run.out.size() > head.size() + tail.size() && run.out.starts_with(head) &&
        run.out.ends_with(tail)) {
        const std::size_t length = run.out.size() - head.size() - tail.size();
        if (run.exitCode == static_cast<int>(length & 0xFF)) {
            return Ending::failedStart;
        }
    }
    return Ending::unexplained;
}

class MemoryLimit : public RuntimeTest {
protected:
    MemoryLimit() : RuntimeTest({.db = dbName, .agents = {{.name = agentName, .flags = "AB"}}}) {}

    // Sweeps the limits for program and checks every run; answers the summary line. Coarse steps
    // find the first limit at which a run gets to run; from one coarse step below it, every page,
    // until the runs have completed many times in a row.
    std::string sweep(const std::string& program) {
        constexpr rlim_t kib = 1024;
        constexpr rlim_t coarse = 64 * kib;
        constexpr rlim_t page = 4 * kib;
        constexpr rlim_t most = 256 * 1024 * kib;
        constexpr int completionsToEnd = 32;
        const std::vector<std::string> toggle{"-d", dbName, "-a", agentName, "--toggle"};

        rlim_t limit = coarse;
        while (limit < most &&
               endingOf(runUnderLimit(program, toggle, dir, limit), false) == Ending::apart) {
            limit += coarse;
        }
        const rlim_t first = limit - coarse;
        std::string flags = storedFlags(db, agentName).value.value_or("");

        int counts[5] = {};
        bool programReached = false;
        int completedInARow = 0;
        for (limit = first; completedInARow < completionsToEnd; limit += page) {
            if (limit >= most) {
                ADD_FAILURE() << program << " never completed";
                break;
            }
            const LimitedRun run = runUnderLimit(program, toggle, dir, limit);
            const Ending ending = endingOf(run, programReached);
            const std::string where = program + " at " + std::to_string(limit / kib) + " KiB";
            EXPECT_NE(ending, Ending::unexplained)
                << where << ": exit " << run.exitCode << ", signal " << run.signal << ", out '"
                << run.out << "', err '" << run.err << "'";
            ++counts[static_cast<int>(ending)];
            programReached = programReached || ending != Ending::apart;
            completedInARow = ending == Ending::completed ? completedInARow + 1 : 0;

            const StoredFlags stored = storedFlags(db, agentName);
            const std::string now = stored.value.value_or("");
            EXPECT_TRUE(stored.count == 1 && stored.allText && (now == "AB" || now == "ABE"))
                << where << ": " << stored.count << " flags items, the first '" << now << "'";
            if (ending == Ending::completed) {
                EXPECT_NE(now, flags) << where << ": a completed toggle left the flags";
            } else if (ending != Ending::failedRun) {
                EXPECT_EQ(now, flags) << where << ": a run that saved nothing changed the flags";
            }
            EXPECT_EQ(nnotes::admin::check(db), std::vector<std::string>{}) << where;
            flags = now;
        }
        char summary[256];
        std::snprintf(summary, sizeof summary,
                      "%s, %llu to %llu KiB: %d runs apart, %d failed starts, %d failed runs, %d "
                      "completed",
                      program.c_str(), static_cast<unsigned long long>(first / kib),
                      static_cast<unsigned long long>(limit / kib),
                      counts[static_cast<int>(Ending::apart)],
                      counts[static_cast<int>(Ending::failedStart)],
                      counts[static_cast<int>(Ending::failedRun)],
                      counts[static_cast<int>(Ending::completed)]);
        return summary;
    }
};

TEST_F(MemoryLimit, EveryRunUnderALimitEndsAsTheTableExplains) {
    if (KELVO_PROGRAMS_SANITIZED) {
        GTEST_SKIP() << "the sanitizers cannot run under an address-space limit";
    }
    for (const char* program : {"kelvo", "kelvo_dynamic"}) {
        SCOPED_TRACE(program);
        std::printf("%s\n", sweep(builtProgram(program)).c_str());
    }
}

}  // namespace
