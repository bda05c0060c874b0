// Damaged copies of a small database, each toggled by the built kelvo: bytes changed at random
// (anywhere, and in the page that holds the agent's items), cells made to overlap on every B-tree
// page, the file cut short (at every length inside its last page among them), pages zeroed or
// swapped, and the journals of saves killed at each point of their file stream cut short.
// Whatever the damage, a run ends with one log line and no crash; a save it reports is stored as
// meant, and every other note that read cleanly before it reads the same after it; any other line
// leaves the file as it was, and a file cut inside its last page is refused as damaged.
#include "nnotes/status.h"
#include "support/files.h"
#include "support/kelvo_run.h"
#include "support/proof.h"
#include "support/runtime_fixture.h"
#include "support/runtime_text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sqlite3.h>
#include <sstream>

namespace {

using namespace proof;
using nnotes::admin::Item;
namespace fs = std::filesystem;
namespace status = nnotes::status;

constexpr std::size_t pageSize = 4096;  // SQLite's default, which notesdb keeps
constexpr std::uint32_t seed = 20240923;
const std::string agentName = "Damage Agent";
const std::string bodyMarker = "body-of-the-damage-agent";
const std::vector<std::string> toggle = {"-d", dbName, "-a", agentName, "--toggle"};

// The errors that damage may rightly end in: SQLite's own finding, a file SQLite does not take
// for a database, and the task's errors for data that reads cleanly but is not what it was (a
// changed name, class, mode or value type).
const std::vector<nnStatus>& acceptedErrors() {
    static const std::vector<nnStatus> statuses = {status::damaged,     status::notADatabase,
                                                   status::itemAbsent,  status::designNotFound,
                                                   status::noteMissing, status::notAnAgent,
                                                   nnStatusWrongMode};
    return statuses;
}
const std::vector<std::string>& acceptedTaskErrors() {
    static const std::vector<std::string> texts = {"Item value could not be converted to text",
                                                   "Item value is too large to convert to text"};
    return texts;
}

// Every status the stand-in has a text for, to name what an error line carries.
const std::vector<nnStatus>& knownStatuses() {
    static const std::vector<nnStatus> statuses = {
        status::itemAbsent,  status::designNotFound, status::fileMissing, status::notADatabase,
        status::damaged,     status::unreadable,     status::pathTooLong, status::readOnly,
        status::conflict,    status::busy,           status::badHandle,   status::noteMissing,
        status::notAnAgent,  status::writeFailed,    status::noMemory,    status::isDirectory,
        status::badArgument, nnStatusWrongMode};
    return statuses;
}

bool isFlagsName(const std::string& name) {
    return name.size() == std::strlen(flagsItem) &&
           std::equal(name.begin(), name.end(), flagsItem, [](char a, char b) {
               auto fold = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return fold(a) == fold(b);
           });
}

// The items of the agent's note apart from its flags, and the text of its first flags item.
struct NoteView {
    std::vector<Item> others;
    std::optional<std::string> flags;
    int flagItems = 0;
};

NoteView viewOf(const std::vector<Item>& items) {
    NoteView view;
    for (const Item& item : items) {
        if (!isFlagsName(item.name)) {
            view.others.push_back(item);
            continue;
        }
        ++view.flagItems;
        if (!view.flags) {
            view.flags = nnotes::admin::textOf(item);
        }
    }
    return view;
}

// The agent's items as the file holds them, read by the note's id with plain SQL, or the error
// SQLite gives. By id, not by name: a damaged index may answer a name one way in one read and the
// other way in the next, while the note's own rows read the same every time.
struct Read {
    std::optional<std::vector<Item>> items;
    std::string error;
};

Read readAgent(const std::string& db, nnNoteId id) {
    sqlite3* conn = nullptr;
    sqlite3_stmt* rows = nullptr;
    Read read;
    // Read-write, so that a hot journal beside the file is rolled back first, as a user's open
    // would.
    if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(conn,
                           "SELECT name, flags, type, value FROM items WHERE note_id = ? "
                           "ORDER BY position",
                           -1, &rows, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(rows, 1, id);
        std::vector<Item> items;
        int step = 0;
        while ((step = sqlite3_step(rows)) == SQLITE_ROW) {
            const auto* value = static_cast<const char*>(sqlite3_column_blob(rows, 3));
            items.push_back({reinterpret_cast<const char*>(sqlite3_column_text(rows, 0)),
                             static_cast<std::uint16_t>(sqlite3_column_int(rows, 2)),
                             std::string(value != nullptr ? value : "",
                                         static_cast<std::size_t>(sqlite3_column_bytes(rows, 3))),
                             static_cast<std::uint16_t>(sqlite3_column_int(rows, 1))});
        }
        if (step == SQLITE_DONE) {
            read.items = std::move(items);
        }
    }
    if (!read.items) {
        read.error = sqlite3_errmsg(conn);
    }
    sqlite3_finalize(rows);
    sqlite3_close(conn);
    return read;
}

// One damaged copy: the change made to the start's bytes, and a hot journal to lay beside it.
struct Case {
    std::string what;  // enough to make it again
    std::function<void(std::string& bytes)> damage;
    std::optional<std::string> journal;
    bool mustBeDamaged = false;  // a file cut inside its last page: refused as damaged
};

// A case's file before its run: the agent's note as read, and for a case with a journal the
// file's bytes once the read rolled the journal back.
struct Before {
    Read read;
    std::optional<std::string> recovered;
    nnNoteId id = 0;                                       // the agent's note
    std::map<nnNoteId, std::optional<NoteContent>> notes;  // every note of the start file
};

class DamageSweep : public StartDbTest {
protected:
    DamageSweep() : StartDbTest(3, agentName, "AB") {}

    void SetUp() override {
        StartDbTest::SetUp();
        double count = 42;
        Item number{"Count", nnotes::admin::typeNumber, std::string(sizeof count, '\0')};
        std::memcpy(number.data.data(), &count, sizeof count);
        for (const Item& item :
             {Item{"Body", nnTypeText, bodyMarker + std::string(300, '.')},
              Item{"Tags", nnotes::admin::typeTextList, std::string("red\0green\0blue", 14)},
              number, Item{"Owner", nnTypeText, "Operations"}}) {
            nnotes::admin::setItem(start, agentName, item);
        }
        nnotes::admin::addDocument(start, {{"Subject", nnTypeText, "After the agent"}});
        startBytes = readFile(start);
        ids = noteIds(start);
        ASSERT_EQ(startBytes.size() % pageSize, 0U);
        const std::size_t marker = startBytes.find(bodyMarker);
        ASSERT_NE(marker, std::string::npos);
        itemsPage = marker / pageSize;
    }

    std::size_t pages() const { return startBytes.size() / pageSize; }

    // 1 to 4 bytes changed at random offsets in [from, from + span).
    void randomBytes(std::vector<Case>& cases, std::mt19937& random, int count, std::size_t from,
                     std::size_t span, const std::string& where) {
        for (int i = 0; i < count; ++i) {
            const int n = std::uniform_int_distribution<int>(1, 4)(random);
            std::vector<std::pair<std::size_t, unsigned char>> changes;
            std::ostringstream what;
            what << "seed " << seed << " case " << cases.size() << ": " << where;
            for (int k = 0; k < n; ++k) {
                const std::size_t at =
                    from + std::uniform_int_distribution<std::size_t>(0, span - 1)(random);
                const auto flip =
                    static_cast<unsigned char>(std::uniform_int_distribution<int>(1, 255)(random));
                changes.emplace_back(at, flip);
                what << " byte " << at << " ^= " << int(flip);
            }
            cases.push_back({what.str(),
                             [changes](std::string& bytes) {
                                 for (const auto& [at, flip] : changes) {
                                     bytes[at] = static_cast<char>(bytes[at] ^ flip);
                                 }
                             },
                             std::nullopt});
        }
    }

    void truncations(std::vector<Case>& cases, std::mt19937& random) {
        std::vector<std::size_t> lengths;
        for (std::size_t p = 0; p < pages(); ++p) {
            lengths.push_back(p * pageSize);
        }
        for (int i = 0; i < 150; ++i) {
            lengths.push_back(
                std::uniform_int_distribution<std::size_t>(0, startBytes.size() - 1)(random));
        }
        for (const std::size_t length : lengths) {
            cases.push_back({"cut to " + std::to_string(length) + " bytes",
                             [length](std::string& bytes) { bytes.resize(length); }, std::nullopt});
        }
        for (std::size_t length = startBytes.size() - pageSize + 1; length < startBytes.size();
             ++length) {
            cases.push_back({"cut inside the last page to " + std::to_string(length) + " bytes",
                             [length](std::string& bytes) { bytes.resize(length); }, std::nullopt,
                             true});
        }
    }

    // On every B-tree page, cells made to overlap: a cell's pointer set to a neighbour's, or a
    // few bytes into it, either way; on the page of the agent's items every cell, elsewhere a few.
    void overlaps(std::vector<Case>& cases) const {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(startBytes[i]); };
        for (std::size_t p = 0; p < pages(); ++p) {
            const std::size_t at = p * pageSize + (p == 0 ? 100 : 0);
            const unsigned char type = byte(at);
            if (type != 2 && type != 5 && type != 10 && type != 13) {
                continue;
            }
            const std::size_t cells = byte(at + 3) << 8 | byte(at + 4);
            const std::size_t pointers = at + (type < 10 ? 12 : 8);
            const auto pointer = [&](std::size_t c) {
                return static_cast<std::size_t>(byte(pointers + 2 * c) << 8 |
                                                byte(pointers + 2 * c + 1));
            };
            std::vector<std::pair<std::size_t, std::size_t>> pairs;
            for (std::size_t c = 0; c + 1 < cells; c += std::max<std::size_t>(1, cells / 4)) {
                pairs.insert(pairs.end(), {{c, c + 1}, {c + 1, c}});
            }
            if (p == itemsPage) {
                for (std::size_t moved = 0; moved < cells; ++moved) {
                    for (std::size_t onto = 0; onto < cells; ++onto) {
                        if (moved != onto) {
                            pairs.emplace_back(moved, onto);
                        }
                    }
                }
            }
            for (const auto& [moved, onto] : pairs) {
                for (const std::size_t into : {0, 3}) {
                    const std::size_t slot = pointers + 2 * moved;
                    const std::size_t pc = pointer(onto) + into;
                    cases.push_back({"page " + std::to_string(p + 1) + ": cell " +
                                         std::to_string(moved) + " onto cell " +
                                         std::to_string(onto) + " + " + std::to_string(into),
                                     [slot, pc](std::string& bytes) {
                                         bytes[slot] = static_cast<char>(pc >> 8);
                                         bytes[slot + 1] = static_cast<char>(pc);
                                     },
                                     std::nullopt});
                }
            }
        }
    }

    void pageCases(std::vector<Case>& cases) const {
        for (std::size_t p = 0; p < pages(); ++p) {
            cases.push_back({"page " + std::to_string(p + 1) + " zeroed",
                             [p](std::string& bytes) {
                                 std::fill_n(bytes.begin() + long(p * pageSize), pageSize, '\0');
                             },
                             std::nullopt});
            for (std::size_t q = p + 1; q < pages(); ++q) {
                cases.push_back({"pages " + std::to_string(p + 1) + " and " +
                                     std::to_string(q + 1) + " swapped",
                                 [p, q](std::string& bytes) {
                                     std::swap_ranges(bytes.begin() + long(p * pageSize),
                                                      bytes.begin() + long((p + 1) * pageSize),
                                                      bytes.begin() + long(q * pageSize));
                                 },
                                 std::nullopt});
            }
        }
    }

    // What a toggle killed at this point of its file stream leaves: the database and its journal.
    std::pair<std::string, std::string> killedAt(long long point) const {
        const std::string caseDir =
            copyInto(dir.path() / ("crash-" + std::to_string(point)), start);
        const KelvoRun run =
            runKelvo(toggle,
                     {.dataDir = caseDir, .env = {{"NNOTES_CRASH_POINT", std::to_string(point)}}});
        EXPECT_EQ(run.result.signal, SIGKILL) << point;
        const std::string db = caseDir + "/" + dbName;
        return {readFile(db), readFile(db + "-journal")};
    }

    // How many points a whole toggle's file stream has.
    long long pointsOfAToggle() const {
        const std::string caseDir = copyInto(dir.path() / "clean", start);
        const std::string stats = caseDir + "/stats";
        EXPECT_EQ(runKelvo(toggle, {.dataDir = caseDir, .env = {{"NNOTES_STATS", stats}}})
                      .result.exitCode,
                  0);
        const auto fields = statsOf(stats);
        return fields.count("points") != 0 ? fields.at("points") : 0;
    }

    // The journal cut at random lengths, and at a few fixed ones, beside the file as made.
    static void cutsOf(std::vector<Case>& cases, std::mt19937& random, const std::string& what,
                       const std::function<void(std::string&)>& make, const std::string& journal) {
        std::vector<std::size_t> lengths = {0, 1, 27, 28, 512, journal.size()};
        for (int i = 0; i < 54; ++i) {
            lengths.push_back(
                std::uniform_int_distribution<std::size_t>(0, journal.size())(random));
        }
        for (const std::size_t length : lengths) {
            cases.push_back({"journal of a save killed " + what + ", cut to " +
                                 std::to_string(length) + " of " + std::to_string(journal.size()) +
                                 " bytes",
                             make, journal.substr(0, length)});
        }
    }

    // Journals cut short, each beside the file as a toggle killed at that point of its file
    // stream left it: from the journal's first write to the moment before its delete, when the
    // file holds the whole save and the journal is hot until the next open rolls it back.
    void cutJournals(std::vector<Case>& cases, std::mt19937& random) const {
        const long long points = pointsOfAToggle();
        ASSERT_GT(points, 4);
        int journals = 0;
        for (long long point = 1; point <= points; ++point) {
            auto [db, journal] = killedAt(point);
            if (journal.empty()) {
                continue;
            }
            ++journals;
            cutsOf(
                cases, random, "at point " + std::to_string(point),
                [db = std::move(db)](std::string& bytes) { bytes = db; }, journal);
        }
        ASSERT_GT(journals, 2);
    }

    std::string damagedBytes(const Case& c) const {
        std::string bytes = startBytes;
        if (c.damage) {
            c.damage(bytes);
        }
        return bytes;
    }

    // Lays the case's files out in caseDir, the database and its journal, and reads a copy of
    // both as the admin API sees it before the run: for a journal, once SQLite has rolled it back.
    Before prepare(const Case& c, const fs::path& caseDir) const {
        fs::create_directory(caseDir);
        const std::string bytes = damagedBytes(c);
        for (const char* name : {dbName, "before.db"}) {
            writeFile((caseDir / name).string(), bytes);
            if (c.journal) {
                writeFile((caseDir / name).string() + "-journal", *c.journal);
            }
        }
        Before before{readAgent((caseDir / "before.db").string(), agentIds[0]), std::nullopt,
                      agentIds[0], readNotes((caseDir / "before.db").string(), ids)};
        if (c.journal) {
            before.recovered = readFile((caseDir / "before.db").string());
        }
        fs::remove(caseDir / "before.db");
        fs::remove(caseDir / "before.db-journal");
        return before;
    }

    std::string startBytes;
    std::size_t itemsPage = 0;
    std::vector<nnNoteId> ids;  // of every note of the start file
};

// The stand-in's status whose text an error line carries, or nullopt.
std::optional<nnStatus> errorStatus(const std::string& line) {
    for (const nnStatus s : knownStatuses()) {
        if (line.starts_with(notesErrorPrefix + shownText(s) + " ")) {
            return s;
        }
    }
    return std::nullopt;
}

// The problems with a run that logged a save: the note must hold the flags toggled from those
// it held before, in one flags item after the other items, which stay as they were.
std::vector<std::string> saveProblems(const std::string& line, const Read& before,
                                      const std::string& db, nnNoteId id) {
    const Read after = readAgent(db, id);
    if (!before.items || !after.items) {
        return {"saved, but not readable before or after: " + before.error + after.error};
    }
    std::vector<std::string> problems;
    const NoteView was = viewOf(*before.items);
    const NoteView now = viewOf(*after.items);
    std::string flags = was.flags.value_or("");
    const auto e = flags.find('E');
    const bool enabling = e == std::string::npos;
    if (enabling) {
        flags.push_back('E');
    } else {
        flags.erase(e, 1);
    }
    if (line != actionLine(agentName, dbName, enabling)) {
        problems.push_back("the line goes the other way from \"" + was.flags.value_or("") + "\"");
    }
    if (now.flagItems != 1 || now.flags != flags || !isFlagsName(after.items->back().name)) {
        problems.push_back(std::to_string(now.flagItems) + " flags items, first \"" +
                           now.flags.value_or("") + "\", meant \"" + flags + "\" last");
    }
    if (!sameItems(now.others, was.others)) {
        problems.push_back("the other items changed");
    }
    return problems;
}

// What an error line names: the stand-in's status text, or a task error that damage may rightly
// end in; empty for any other line.
std::string errorLabel(const std::string& line) {
    if (!line.starts_with(notesErrorPrefix)) {
        return {};
    }
    const auto& accepted = acceptedErrors();
    const auto s = errorStatus(line);
    if (s) {
        return std::find(accepted.begin(), accepted.end(), *s) != accepted.end() ? shownText(*s)
                                                                                 : "";
    }
    const std::string text = line.substr(std::strlen(notesErrorPrefix));
    const auto& tasks = acceptedTaskErrors();
    return std::find(tasks.begin(), tasks.end(), text) != tasks.end() ? text : "";
}

// What the run ended in, for the summary, and the problems with it.
struct Outcome {
    std::string label;
    std::vector<std::string> problems;
};

// The problems with the rest of the file after a save: every note that read cleanly before it must
// read the same, and the saved one keep its class and name, one version on.
std::vector<std::string> fileProblems(const Before& before, const std::string& db) {
    std::vector<nnNoteId> ids;
    for (const auto& [id, note] : before.notes) {
        ids.push_back(id);
    }
    const auto after = readNotes(db, ids);
    std::vector<std::string> problems;
    for (const auto& [id, note] : before.notes) {
        const auto& now = after.at(id);
        if (!note) {
            continue;
        }
        if (!now) {
            problems.push_back("note " + std::to_string(id) + " can no longer be read");
        } else if (id != before.id && *now != *note) {
            problems.push_back("note " + std::to_string(id) + " changed");
        } else if (id == before.id &&
                   (now->row[0] != note->row[0] || now->row[1] != note->row[1] ||
                    now->row[2] != std::to_string(std::stoll(note->row[2]) + 1))) {
            problems.push_back("the saved note's row is not its own one version on");
        }
    }
    return problems;
}

// unchanged: the bytes the file must hold after a run that saved nothing.
Outcome judge(const KelvoRun& run, const Case& c, const Before& before,
              const std::string& unchanged, const fs::path& caseDir) {
    const bool hadJournal = c.journal.has_value();
    Outcome o;
    const std::string db = (caseDir / dbName).string();
    const bool journalLeft = fs::exists(db + "-journal");
    const RunResult& r = run.result;
    if (r.timedOut || r.signal != 0) {
        o.problems.push_back("ended by signal " + std::to_string(r.signal));
    }
    if (run.shutdownReport || !run.stderrOnlyLog || run.stderrLog != run.log) {
        o.problems.push_back("stderr holds more than the log: " + r.err.substr(0, 2000));
    }
    if (run.log.size() != 1) {
        o.label = std::to_string(run.log.size()) + " log lines";
        o.problems.push_back(o.label);
        return o;
    }
    const std::string& line = run.log[0];
    const bool saved =
        line == actionLine(agentName, dbName, true) || line == actionLine(agentName, dbName, false);
    const bool notScheduled = line == notScheduledLine(agentName, dbName);
    o.label = saved ? "saved" : notScheduled ? "not scheduled" : errorLabel(line);
    if (o.label.empty()) {
        o.label = "other line";
        o.problems.push_back("line: " + line.substr(0, 300));
    }
    if (saved) {
        for (std::string& p : saveProblems(line, before.read, db, before.id)) {
            o.problems.push_back(std::move(p));
        }
        for (std::string& p : fileProblems(before, db)) {
            o.problems.push_back(std::move(p));
        }
    } else if (readFile(db) != unchanged) {
        o.problems.push_back("the file changed");
    }
    if (c.mustBeDamaged && o.label != shownText(status::damaged)) {
        o.problems.push_back("not refused as damaged: " + o.label);
    }
    if (journalLeft && (saved || !hadJournal)) {
        o.problems.push_back("a journal was left behind");
    }
    if (r.exitCode != (saved || notScheduled ? 0 : 255)) {
        o.problems.push_back("exit " + std::to_string(r.exitCode));
    }
    return o;
}

TEST_F(DamageSweep, EveryRunOnADamagedCopyStoresWhatItSaysOrLeavesTheFileAsItWas) {
    std::mt19937 random(seed);  // fixed, so that a case can be made again
    std::vector<Case> cases;
    randomBytes(cases, random, 1000, 0, startBytes.size(), "anywhere");
    randomBytes(cases, random, 1000, itemsPage * pageSize, pageSize,
                "in the items' page " + std::to_string(itemsPage + 1));
    truncations(cases, random);
    overlaps(cases);
    pageCases(cases);
    cutJournals(cases, random);
    if (HasFatalFailure()) {
        return;
    }

    const fs::path sweep = dir.path() / "cases";
    fs::create_directory(sweep);
    auto caseDir = [&](std::size_t i) { return sweep / std::to_string(i); };
    std::vector<Before> before;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        before.push_back(prepare(cases[i], caseDir(i)));
    }
    const auto runs = runAll(cases.size(), [&](std::size_t i) {
        return runKelvo(toggle,
                        {.dataDir = caseDir(i).string(), .timeout = std::chrono::seconds(30)});
    });

    std::map<std::string, int> ended;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Outcome o = judge(runs[i], cases[i], before[i],
                                before[i].recovered.value_or(damagedBytes(cases[i])), caseDir(i));
        ++ended[o.label];
        for (const std::string& p : o.problems) {
            ADD_FAILURE() << cases[i].what << ": " << p;
        }
    }
    std::cout << "damage sweep: " << cases.size() << " cases:";
    for (const auto& [label, count] : ended) {
        std::cout << " " << count << " " << label << ";";
    }
    std::cout << "\n";
}

}  // namespace
