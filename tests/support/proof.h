// What the proof tests share beside the common support: one database name for every case, the
// start database the cases copy, the agent's stored flags read back, and many cases run a few
// at a time.
#pragma once

#include "nnotes/admin.h"
#include "support/runtime_fixture.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace proof {

// File name of every case's database, so that all log lines name the same file.
inline constexpr const char* dbName = "agents.db";
inline constexpr const char* flagsItem = "$AssistFlags";

// For a proof whose cases each run on a copy of one start database: `filler` agents and plain
// notes, then the agent under test with its flags.
class StartDbTest : public RuntimeTest {
protected:
    StartDbTest(int filler, const std::string& agent, const std::string& flags)
        : RuntimeTest(
              {.db = "start.db", .filler = filler, .agents = {{.name = agent, .flags = flags}}}) {}

    const std::string& start = db;
};

// Makes caseDir and copies the database at start into it as dbName; answers caseDir.
inline std::string copyInto(const std::filesystem::path& caseDir, const std::string& start) {
    std::filesystem::create_directory(caseDir);
    std::filesystem::copy_file(start, caseDir / dbName);
    return caseDir.string();
}

// The agent's flags items as the database holds them, and whether the rest of its note is the
// same as in `before`.
struct StoredFlags {
    int count = 0;                            // items named $AssistFlags
    bool allText = true;                      // each of them of type text
    std::optional<std::string> value;         // the first one's data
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
