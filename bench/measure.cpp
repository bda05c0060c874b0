// Times commands: runs each a few times to warm up, then RUNS times, taking turns, and prints for
// each the median wall time and the largest peak resident size of any timed run. Used by
// bench/run.sh.
//
//     kelvo_measure RUNS WARMUP PROGRAM [ARGS...] [-- PROGRAM [ARGS...]]...
//     -> one line per command: "median_us=N max_rss_kib=N failed=N"
//
// Taking turns keeps a slow spell of the machine (other work, the disk's flushes) from landing on
// one command only, which matters for the ratios. Each run is one fork and exec with standard
// output and error sent to /dev/null; wait4 gives that child's own resource use, so one large
// run cannot hide behind the others.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Sample {
    long long micros = 0;
    long maxRssKib = 0;
    bool ok = false;
};

Sample runOnce(char** argv) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("kelvo_measure: fork");
        std::exit(2);
    }
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
    }
    const auto end = std::chrono::steady_clock::now();
    Sample s;
    s.micros = std::chrono::duration_cast<std::chrono::microseconds>(end - start).count();
    s.maxRssKib = usage.ru_maxrss;  // kilobytes on this platform
    s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return s;
}

struct Command {
    std::vector<char*> argv;  // null-terminated
    std::vector<long long> times;
    long maxRssKib = 0;
    int failed = 0;
};

std::vector<Command> commandsOf(int argc, char** argv) {
    std::vector<Command> commands(1);
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--") {
            commands.emplace_back();
        } else {
            commands.back().argv.push_back(argv[i]);
        }
    }
    for (auto& c : commands) {
        c.argv.push_back(nullptr);
    }
    return commands;
}

long long median(std::vector<long long> times) {
    std::sort(times.begin(), times.end());
    const std::size_t mid = times.size() / 2;
    return times.size() % 2 == 1 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(
            stderr,
            "usage: kelvo_measure RUNS WARMUP PROGRAM [ARGS...] [-- PROGRAM [ARGS...]]...\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const int warmup = std::atoi(argv[2]);
    std::vector<Command> commands = commandsOf(argc - 3, argv + 3);
    if (runs < 1 || warmup < 0 ||
        std::any_of(commands.begin(), commands.end(),
                    [](const Command& c) { return c.argv.size() < 2; })) {
        std::fprintf(stderr, "kelvo_measure: RUNS must be at least 1, WARMUP at least 0, and "
                             "no command empty\n");
        return 2;
    }
    for (int i = 0; i < warmup + runs; ++i) {
        for (Command& c : commands) {
            const Sample s = runOnce(c.argv.data());
            c.failed += s.ok ? 0 : 1;
            if (i >= warmup) {
                c.times.push_back(s.micros);
                c.maxRssKib = std::max(c.maxRssKib, s.maxRssKib);
            }
        }
    }
    int failed = 0;
    for (const Command& c : commands) {
        std::printf("median_us=%lld max_rss_kib=%ld failed=%d\n", median(c.times), c.maxRssKib,
                    c.failed);
        failed += c.failed;
    }
    return failed == 0 ? 0 : 1;
}
