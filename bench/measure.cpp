// Times a command: runs it a few times to warm up, then RUNS times, and prints the median wall
// time and the largest peak resident size of any timed run. Used by bench/run.sh.
//
//     kelvo_measure RUNS WARMUP PROGRAM [ARGS...]
//     -> "median_us=N max_rss_kib=N failed=N"
//
// Each run is one fork and exec with standard output and error sent to /dev/null; wait4 gives
// that child's own resource use, so one slow or large run cannot hide behind the others.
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: kelvo_measure RUNS WARMUP PROGRAM [ARGS...]\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const int warmup = std::atoi(argv[2]);
    if (runs < 1 || warmup < 0) {
        std::fprintf(stderr, "kelvo_measure: RUNS must be at least 1 and WARMUP at least 0\n");
        return 2;
    }
    char** command = argv + 3;
    int failed = 0;
    for (int i = 0; i < warmup; ++i) {
        failed += runOnce(command).ok ? 0 : 1;
    }
    std::vector<long long> times;
    long maxRss = 0;
    for (int i = 0; i < runs; ++i) {
        const Sample s = runOnce(command);
        times.push_back(s.micros);
        maxRss = std::max(maxRss, s.maxRssKib);
        failed += s.ok ? 0 : 1;
    }
    std::sort(times.begin(), times.end());
    const std::size_t mid = times.size() / 2;
    const long long median =
        times.size() % 2 == 1 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
    std::printf("median_us=%lld max_rss_kib=%ld failed=%d\n", median, maxRss, failed);
    return failed == 0 ? 0 : 1;
}
