// Fuzz target for the agent toggle over the bytes of a database file: each input is written as the
// database, a fresh runtime toggles the seeds' agent in it through the task's classes as kelvo
// does, and the file must then hold what the run reported: nothing changed when nothing was
// saved; when a save succeeded, the toggled flags, every other item of the note as it was, and
// every row of the other notes as it was, wherever the file reads steadily enough to tell.
#include "cNotesAgent.h"
#include "cNotesErr.h"
#include "cpp_db.h"
#include "nnotes/admin.h"
#include "nnotes/testbed.h"
#include "support/sql_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace admin = nnotes::admin;
namespace fs = std::filesystem;

constexpr const char* agentName = "Nightly Report";  // the agent of every seed
constexpr std::uint16_t requiredMode = 1;
constexpr std::string_view flagsItem = "$AssistFlags";
constexpr char enabledFlag = 'E';
// What SQLite may leave beside a database: a rollback journal, a write-ahead log and its index.
constexpr const char* sidecarSuffixes[] = {"-journal", "-wal", "-shm"};

// The fuzz process's own directory for its files, made at the first input (a process that
// only runs others, as with -fork, makes none) and removed when the process exits.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "database_fuzz.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("database_fuzz: cannot make a scratch directory");
            std::abort();
        }
        path_ = pattern;
    }
    ~ScratchDir() { remove(); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string file(const char* name) const { return (path_ / name).string(); }
    // Also for a process that ends by abort, which runs no destructor.
    void remove() const {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }

private:
    fs::path path_;
};

const ScratchDir& scratch() {
    static const ScratchDir dir;
    return dir;
}

// Aborts, so that libFuzzer keeps the input, after a line that says which check failed.
void require(bool holds, const char* violation) {
    if (!holds) {
        std::fprintf(stderr, "database_fuzz: %s\n", violation);
        scratch().remove();
        std::abort();
    }
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    require(!out.fail(), "cannot write the input file");
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool hasSidecar(const std::string& path) {
    return std::any_of(std::begin(sidecarSuffixes), std::end(sidecarSuffixes),
                       [&](const char* suffix) { return fs::exists(path + suffix); });
}

// --- the run --------------------------------------------------------------------------------

enum class Outcome { failed, notScheduled, enabled, disabled };

bool saved(Outcome outcome) {
    return outcome == Outcome::enabled || outcome == Outcome::disabled;
}

// kelvo's flow for --toggle: the database in mode 1, the agent by name, the scheduled check,
// then the enabled query and its opposite. Any status ends it, as in the task main.
Outcome toggle(const std::string& path) {
    try {
        cNSFDb db;
        db.open(path.c_str(), requiredMode);
        cNotesAgent agent(db.handle(), agentName);
        if (!agent.isScheduled()) {
            return Outcome::notScheduled;
        }
        if (agent.isEnabled()) {
            agent.disable();
            return Outcome::disabled;
        }
        agent.enable();
        return Outcome::enabled;
    } catch (const cNotesErr&) {
        return Outcome::failed;
    }
}

Outcome runOnce(const std::string& path) {
    // No settings at all, whatever the caller's environment holds: the same for every input and
    // every reproduction.
    nnotes::testbed::reset();
    static char program[] = "database_fuzz";
    char* argv[] = {program, nullptr};
    require(nnRuntimeStart(1, argv) == 0, "the runtime did not start");
    const Outcome outcome = toggle(path);
    require(nnotes::testbed::openResources().empty(),
            "the run left a handle open or a block locked");
    nnRuntimeStop();
    return outcome;
}

// --- what the file holds --------------------------------------------------------------------

struct Snapshot {
    std::int64_t version = 0;
    std::vector<std::string> row;    // class, name, version, signer, signing time, as text
    std::vector<admin::Item> items;  // in their order

    bool operator==(const Snapshot&) const = default;
};

// The note the run opened as its agent, by the id it was opened by: a damaged index may answer a
// name differently from one read to the next, the note's own rows do not.
std::optional<nnNoteId> openedNote() {
    for (const auto& call : nnotes::testbed::calls()) {
        if (call.label == "agentOpen" && call.result == 0) {
            return static_cast<nnNoteId>(std::stoul(call.arg("id").value_or("0")));
        }
    }
    return std::nullopt;
}

using sql_rows::bytesOf;
using sql_rows::eachRow;

using Database = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

Database openRead(const std::string& path) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    Database db(raw, sqlite3_close);
    // Pages checked as they are read, as the runtime reads them: a damaged page then fails the
    // read instead of handing over bytes past its end, whatever memory lies there.
    if (opened != SQLITE_OK ||
        sqlite3_exec(raw, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr) != SQLITE_OK) {
        db.reset();
    }
    return db;
}

// The note's row and items as the file holds them, read by plain SQL; nothing when they cannot be
// read.
std::optional<Snapshot> readNote(sqlite3* db, nnNoteId id) {
    std::optional<Snapshot> note;
    const bool read =
        db != nullptr &&
        eachRow(db,
                "SELECT version, class, name, version, signer, signed_at FROM notes WHERE id = ?",
                id,
                [&](sqlite3_stmt* row) {
                    note = Snapshot{sqlite3_column_int64(row, 0), {}, {}};
                    for (int c = 1; c <= 5; ++c) {
                        note->row.push_back(bytesOf(row, c));
                    }
                }) &&
        note &&
        eachRow(db,
                "SELECT name, flags, type, value FROM items WHERE note_id = ? "
                "ORDER BY position",
                id, [&](sqlite3_stmt* row) {
                    note->items.push_back(
                        {bytesOf(row, 0), static_cast<std::uint16_t>(sqlite3_column_int(row, 2)),
                         bytesOf(row, 3), static_cast<std::uint16_t>(sqlite3_column_int(row, 1))});
                });
    return read ? note : std::nullopt;
}

// The note as scans of its two tables whole find it: every row of every page, no search by key,
// which an index whose order damage broke would answer one way before a save and another after.
std::optional<Snapshot> scanNote(sqlite3* db, nnNoteId id) {
    std::optional<Snapshot> note;
    std::vector<std::pair<std::int64_t, admin::Item>> items;
    const bool read =
        db != nullptr &&
        eachRow(db,
                "SELECT version, class, name, version, signer, signed_at, id FROM notes WHERE ?", 1,
                [&](sqlite3_stmt* row) {
                    if (static_cast<nnNoteId>(sqlite3_column_int64(row, 6)) == id && !note) {
                        note = Snapshot{sqlite3_column_int64(row, 0), {}, {}};
                        for (int c = 1; c <= 5; ++c) {
                            note->row.push_back(bytesOf(row, c));
                        }
                    }
                }) &&
        note &&
        eachRow(db, "SELECT name, flags, type, value, position, note_id FROM items WHERE ?", 1,
                [&](sqlite3_stmt* row) {
                    if (static_cast<nnNoteId>(sqlite3_column_int64(row, 5)) == id) {
                        items.emplace_back(
                            sqlite3_column_int64(row, 4),
                            admin::Item{bytesOf(row, 0),
                                        static_cast<std::uint16_t>(sqlite3_column_int(row, 2)),
                                        bytesOf(row, 3),
                                        static_cast<std::uint16_t>(sqlite3_column_int(row, 1))});
                    }
                });
    if (!read) {
        return std::nullopt;
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& item : items) {
        note->items.push_back(std::move(item.second));
    }
    return note;
}

std::optional<Snapshot> searchNote(const std::string& path, nnNoteId id) {
    return readNote(openRead(path).get(), id);
}

std::optional<Snapshot> scanNote(const std::string& path, nnNoteId id) {
    return scanNote(openRead(path).get(), id);
}

// Every row of the file's notes and items but those of one note, each as its columns' bytes, in
// the order of their bytes; nothing when a table cannot be read to its end. Read by scanning each
// table whole, not by searching it: an index whose order damage broke answers a search for a note
// one way before a save and another way after it, though no row was lost.
using Rows = std::vector<std::vector<std::string>>;
std::optional<Rows> rowsBeside(const std::string& path, nnNoteId except) {
    const Database db = openRead(path);
    Rows rows;
    const auto keep = [&](sqlite3_stmt* row) {
        if (static_cast<nnNoteId>(sqlite3_column_int64(row, 1)) == except) {
            return;
        }
        std::vector<std::string> columns{std::to_string(sqlite3_column_int(row, 0))};
        for (int c = 1; c < sqlite3_column_count(row); ++c) {
            columns.push_back(std::to_string(sqlite3_column_type(row, c)) + ':' + bytesOf(row, c));
        }
        rows.push_back(std::move(columns));
    };
    const bool read =
        db != nullptr &&
        eachRow(db.get(),
                "SELECT 0, id, class, name, version, signer, signed_at FROM notes WHERE ?", 1,
                keep) &&
        eachRow(db.get(),
                "SELECT 1, note_id, position, name, flags, type, value FROM items WHERE ?", 1,
                keep);
    if (!read) {
        return std::nullopt;
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Item names match ignoring ASCII case, as the runtime matches them.
bool isFlags(const admin::Item& item) {
    return std::equal(item.name.begin(), item.name.end(), flagsItem.begin(), flagsItem.end(),
                      [](char a, char b) { return asciiLower(a) == asciiLower(b); });
}

bool sameItem(const admin::Item& a, const admin::Item& b) {
    return a.name == b.name && a.type == b.type && a.data == b.data && a.flags == b.flags;
}

// The flags as the task reads them: a text as stored with its NULs as line feeds, any other
// type as the runtime renders it.
std::string taskText(const admin::Item* flags) {
    if (flags == nullptr) {
        return {};
    }
    if (flags->type != nnTypeText) {
        return admin::textOf(*flags);
    }
    std::string text = flags->data;
    std::replace(text.begin(), text.end(), '\0', '\n');
    return text;
}

// What the enabled query answers for these flags.
bool enabled(const admin::Item* flags) {
    return flags != nullptr && admin::textOf(*flags).find(enabledFlag) != std::string::npos;
}

std::string toggled(std::string flags, bool disabling) {
    if (disabling) {
        std::erase(flags, enabledFlag);
    } else if (flags.find(enabledFlag) == std::string::npos) {
        flags += enabledFlag;
    }
    return flags;
}

// The note after a save is the note before it with its flags replaced by one text item at the
// end holding the toggled flags, one version on.
void checkSaved(const Snapshot& before, const Snapshot& after, Outcome outcome) {
    require(before.version < std::numeric_limits<std::int64_t>::max() &&
                after.version == before.version + 1,
            "the save did not move the note's version by one");
    const auto first = std::find_if(before.items.begin(), before.items.end(), isFlags);
    const admin::Item* oldFlags = first != before.items.end() ? &*first : nullptr;
    const bool disabling = outcome == Outcome::disabled;
    require(enabled(oldFlags) == disabling, "the toggle went the way the stored flags do not say");

    require(!after.items.empty() &&
                std::count_if(after.items.begin(), after.items.end(), isFlags) == 1 &&
                isFlags(after.items.back()),
            "the saved note does not end in its one flags item");
    const admin::Item& newFlags = after.items.back();
    require(newFlags.type == nnTypeText && newFlags.data == toggled(taskText(oldFlags), disabling),
            "the saved flags are not the toggled ones");

    std::vector<admin::Item> others;
    std::copy_if(before.items.begin(), before.items.end(), std::back_inserter(others),
                 [](const admin::Item& item) { return !isFlags(item); });
    require(std::equal(others.begin(), others.end(), after.items.begin(), after.items.end() - 1,
                       sameItem),
            "the save changed an item besides the flags");
    require(after.row[0] == before.row[0] && after.row[1] == before.row[1],
            "the save changed the note's class or name");
}

// A reading of a file that can be judged: SQLite's answers for some damaged pages change from one
// read to the next (what lies in memory past a garbled cell decides them), so a read counts only
// when the next two give the same answer. Unsteady: no answer; otherwise the answer, nullopt when
// the file could not be read.
template <typename Read>
auto steady(Read read) -> std::optional<decltype(read())> {
    const auto first = read();
    for (int again = 0; again < 2; ++again) {
        if (read() != first) {
            return std::nullopt;
        }
    }
    return first;
}

// Whether SQLite's integrity check finds nothing wrong with the file.
bool sound(const std::string& path) {
    const Database db = openRead(path);
    bool ok = false;
    eachRow(db.get(), "PRAGMA integrity_check(?)", 1,
            [&](sqlite3_stmt* row) { ok = bytesOf(row, 0) == "ok"; });
    return ok;
}

// What the file holds of the note, when that can be told: a search for it and scans of its tables
// find the same, steadily. Damage can make them part (a row that a search reaches and a scan does
// not, or the other way); then nothing is told. The inner nullopt: the note cannot be read.
std::optional<std::optional<Snapshot>> known(const std::string& path, nnNoteId id) {
    const auto bySearch = steady([&] { return searchNote(path, id); });
    const auto byScan = steady([&] { return scanNote(path, id); });
    if (!bySearch || !byScan || *bySearch != *byScan) {
        return std::nullopt;
    }
    return *bySearch;
}

// After a save: the note as the file holds it, or, on a damaged input that no longer tells it,
// nothing to judge. A sound input must still tell it, and hold it.
std::optional<Snapshot> judged(const std::string& path, nnNoteId id, bool inputSound) {
    const auto answer = known(path, id);
    require(answer.has_value() || !inputSound, "a save of a sound file left it reading unsteadily");
    if (!answer) {
        return std::nullopt;
    }
    require(answer->has_value(), "the saved note cannot be read back");
    return **answer;
}

// Every row of the other notes that could be read before the run is there after it as it was,
// and no row of theirs came in: a save loses or changes nothing beside its own note.
void checkOthers(const std::string& copy, const std::string& path, nnNoteId saved,
                 bool inputSound) {
    const auto before = steady([&] { return rowsBeside(copy, saved); });
    if (!before || !*before) {
        return;
    }
    const auto after = steady([&] { return rowsBeside(path, saved); });
    require(after.has_value() || !inputSound, "a save of a sound file left it reading unsteadily");
    if (after) {
        require(after->has_value(), "the save left a table unreadable");
        require(**after == **before, "the save changed a row of another note");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string path = scratch().file("database");
    writeFile(path, input);
    const Outcome outcome = runOnce(path);
    require(!hasSidecar(path), "the run left a journal beside the database");
    if (!saved(outcome)) {
        require(readFile(path) == input, "a run that saved nothing changed the file");
        return 0;
    }
    // The note before the run is read from a copy of the input, so that nothing but the run
    // ever opened the file it ran on.
    const std::string copy = scratch().file("input");
    writeFile(copy, input);
    const auto id = openedNote();
    require(id.has_value(), "the run saved without opening an agent");
    const bool inputSound = sound(copy);
    // The saved note where the input tells what it held before the run; the others always.
    const auto before = known(copy, *id);
    require(before.has_value() || !inputSound, "a sound input reads unsteadily");
    if (before && *before) {
        if (const auto after = judged(path, *id, inputSound)) {
            checkSaved(**before, *after, outcome);
        }
    }
    checkOthers(copy, path, *id, inputSound);
    return 0;
}
