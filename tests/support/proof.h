// What the proof tests share beside the common support: one database name for every case, the
// start database the cases copy, the agent's stored flags and every note read back, the stats of
// a run, and many cases run a few at a time.
#pragma once

#include "nnotes/admin.h"
#include "support/runtime_fixture.h"
#include "support/sql_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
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

// A note as a file holds it, read with plain SQL by its id: its row's columns as SQLite gives
// them as text (class, name, version, signer, signing time), and its items in order.
struct NoteContent {
    std::vector<std::string> row;
    std::vector<nnotes::admin::Item> items;

    bool operator==(const NoteContent&) const = default;
};

// Each note of ids as the file at db holds it, or nullopt for one whose row is missing or that
// SQLite cannot read to its end. The file is opened for writing, as a user's open would, so that
// a hot journal beside it is rolled back first.
inline std::map<nnNoteId, std::optional<NoteContent>> readNotes(const std::string& db,
                                                                const std::vector<nnNoteId>& ids) {
    std::map<nnNoteId, std::optional<NoteContent>> notes;
    sqlite3* raw = nullptr;
    int opened = sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> conn(raw, sqlite3_close);
    // Pages checked as they are read, so that a damaged page fails the read rather than hand
    // over whatever memory lies past its end.
    if (opened == SQLITE_OK) {
        opened = sqlite3_exec(raw, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr);
    }
    for (const nnNoteId id : ids) {
        NoteContent note;
        const bool read =
            opened == SQLITE_OK &&
            sql_rows::eachRow(conn.get(),
                              "SELECT class, name, version, signer, signed_at FROM notes "
                              "WHERE id = ?",
                              id,
                              [&](sqlite3_stmt* row) {
                                  for (int c = 0; c < 5; ++c) {
                                      note.row.push_back(sql_rows::bytesOf(row, c));
                                  }
                              }) &&
            !note.row.empty() &&
            sql_rows::eachRow(conn.get(),
                              "SELECT name, flags, type, value FROM items WHERE note_id = ? "
                              "ORDER BY position",
                              id, [&](sqlite3_stmt* row) {
                                  note.items.push_back(
                                      {sql_rows::bytesOf(row, 0),
                                       static_cast<std::uint16_t>(sqlite3_column_int(row, 2)),
                                       sql_rows::bytesOf(row, 3),
                                       static_cast<std::uint16_t>(sqlite3_column_int(row, 1))});
                              });
        notes[id] = read ? std::optional(std::move(note)) : std::nullopt;
    }
    return notes;
}

// The ids of every note of a sound file.
inline std::vector<nnNoteId> noteIds(const std::string& db) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> conn(raw, sqlite3_close);
    std::vector<nnNoteId> ids;
    sql_rows::eachRow(conn.get(), "SELECT id FROM notes WHERE ? ORDER BY id", 1,
                      [&](sqlite3_stmt* row) {
                          ids.push_back(static_cast<nnNoteId>(sqlite3_column_int64(row, 0)));
                      });
    return ids;
}

// The fields of the last line of a stats file ("locks=3 writes=7 ..."), by name.
inline std::map<std::string, long long> statsOf(const std::string& file) {
    std::ifstream in(file);
    std::string line, last;
    while (std::getline(in, line)) {
        last = line;
    }
    std::map<std::string, long long> fields;
    std::istringstream words(last);
    for (std::string word; words >> word;) {
        const auto equals = word.find('=');
        if (equals != std::string::npos) {
            fields[word.substr(0, equals)] = std::stoll(word.substr(equals + 1));
        }
    }
    return fields;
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
