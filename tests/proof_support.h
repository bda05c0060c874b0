// What the proof tests share: running the built kelvo against a database of its own, reading
// back what a run logged and stored, and running many cases a few at a time.
#pragma once

#include "notes_runtime.h"
#include "nnotes/admin.h"
#include "support/run_process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace proof {

// File name of every case's database, so that all log lines name the same file.
inline constexpr const char* dbName = "agents.db";
inline constexpr const char* flagsItem = "$AssistFlags";

// The stand-in's text for a status, as the task's error messages show it.
inline std::string statusText(nnStatus status) {
    char buffer[260] = {};
    const std::uint16_t length = nnErrorText(0, status & nnCodeMask, buffer, sizeof buffer);
    return std::string(buffer, std::min<std::size_t>(length, sizeof buffer - 1));
}

inline std::string actionLine(const std::string& agent, const std::string& db, bool enabled) {
    return "Kelvo: ... agent '" + agent + "' in database '" + db + "' has been " +
           (enabled ? "enabled" : "disabled");
}

inline constexpr const char* errorPrefix = "Kelvo: Notes Error: ";

// "Kelvo: Notes Error: TEXT CONTEXT [UNIT.cpp:NNNNN]"; the line number is the raise site's own.
inline bool isErrorLine(const std::string& line, const std::string& text,
                        const std::string& context, const std::string& unit) {
    const std::string head = errorPrefix + text + " " + context + " [" + unit + ".cpp:";
    if (!line.starts_with(head) || !line.ends_with("]")) {
        return false;
    }
    const std::string digits = line.substr(head.size(), line.size() - head.size() - 1);
    return digits.size() >= 5 &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// What one kelvo run did: its process result, and its log with the time stamps taken off.
struct KelvoRun {
    RunResult result;
    std::vector<std::string> log;     // from NNOTES_LOG
    std::vector<std::string> stderrLog;  // stderr, stamps taken off
    bool stderrOnlyLog = true;        // every stderr line was a stamped log line
    bool shutdownReport = false;      // some stderr line began "nnotes: "
};

struct KelvoOptions {
    std::string dataDir{};                     // NNOTES_DATA; also holds the log file
    std::map<std::string, std::string> env{};  // more variables (NNOTES_FAULTS, ...)
    std::chrono::milliseconds timeout{60000};
    std::string logFile = "kelvo.log";         // inside dataDir; shared when runs share it
};

inline std::vector<std::string> withoutStamps(const std::vector<std::string>& lines) {
    std::vector<std::string> texts;
    for (const auto& line : lines) {
        texts.push_back(withoutTimestamp(line));
    }
    return texts;
}

inline KelvoRun runKelvo(const std::vector<std::string>& args, const KelvoOptions& options) {
    RunOptions run;
    run.env = options.env;
    run.env["NNOTES_DATA"] = options.dataDir;
    const std::string logPath = (std::filesystem::path(options.dataDir) / options.logFile).string();
    run.env["NNOTES_LOG"] = logPath;
    for (const char* name : {"NNOTES_FAULTS", "NNOTES_TRACE", "NNOTES_CRASH_POINT"}) {
        if (!run.env.contains(name)) {
            run.unsetEnv.push_back(name);
        }
    }
    run.timeout = options.timeout;
    std::vector<std::string> argv{builtProgram("kelvo")};
    argv.insert(argv.end(), args.begin(), args.end());

    KelvoRun k;
    k.result = runProcess(argv, run);
    k.log = withoutStamps(readLines(logPath));
    for (const auto& line : splitLines(k.result.err)) {
        if (line.starts_with("nnotes: ")) {
            k.shutdownReport = true;
        }
        const std::string text = withoutTimestamp(line);
        if (text.size() == line.size()) {
            k.stderrOnlyLog = false;
        }
        k.stderrLog.push_back(text);
    }
    return k;
}

// The agent's flags items as the database holds them, and whether the rest of its note is the
// same as in `before`.
struct StoredFlags {
    int count = 0;                    // items named $AssistFlags
    bool allText = true;              // each of them of type text
    std::optional<std::string> value; // the first one's data
    std::vector<nnotes::admin::Item> others;  // every other item, in order
};

inline StoredFlags storedFlags(const std::string& db, const std::string& agent) {
    StoredFlags s;
    for (const auto& item : nnotes::admin::items(db, agent)) {
        if (item.name == flagsItem) {
            ++s.count;
            s.allText = s.allText && item.type == nnTypeText;
            if (!s.value) {
                s.value = item.data;
            }
        } else {
            s.others.push_back(item);
        }
    }
    return s;
}

inline bool sameItems(const std::vector<nnotes::admin::Item>& a,
                      const std::vector<nnotes::admin::Item>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.name == y.name && x.type == y.type && x.data == y.data && x.flags == y.flags;
    });
}

// Runs job(0) .. job(count - 1) on as many threads as there are cores and gives back their
// results in order. The in-process runtime is not thread-safe: jobs only run programs and
// touch files, and the caller checks the results on its own thread.
template <typename Job>
auto runAll(std::size_t count, const Job& job) {
    std::vector<decltype(job(std::size_t{}))> results(count);
    std::atomic<std::size_t> next{0};
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1,
                                                        std::max<std::size_t>(count, 1));
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < count; i = next++) {
                results[i] = job(i);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    return results;
}

}  // namespace proof
