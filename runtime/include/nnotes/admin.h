// Administration of stand-in databases, without a running task: creating files, adding agents
// and other notes, reading and changing their items. notesdb is a thin command line over this,
// and tests use it to build their fixtures and to inspect what a run stored.
//
// Every failure throws nnotes::admin::Error with a one-line message, and leaves the file as it
// was: each change is one SQLite transaction.
#pragma once

#include "nnotes/config.h"
#include "nnotes/types.h"
#include "notes_runtime.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nnotes::admin {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using nnotes::Item;
using nnotes::typeNumber;
using nnotes::typeTextList;

struct AgentSpec {
    std::string name;                          // "Title|alias|alias"
    std::optional<std::string> trigger = "1";  // $AssistTrigger; nullopt: no such item
    std::optional<std::string> flags = "";     // $AssistFlags; nullopt: no such item
    bool info = true;                          // whether $AssistInfo is present
};

struct AgentRow {
    std::string name;
    std::optional<std::string> trigger;  // text form of $AssistTrigger, nullopt when absent
    std::optional<std::string> flags;    // text form of $AssistFlags, nullopt when absent
    bool enabled = false;                // what the runtime's enabled query answers
};

struct NoteInfo {
    nnNoteId id = 0;
    std::uint16_t noteClass = 0;
    std::string name;
    std::int64_t version = 0;  // grows by one with every saved update
    std::string signer;        // empty until the note is signed
    std::string signedAt;
};

// The database path db as the runtime resolves it with config: a relative one against the data
// directory, by the same rules. Throws Error, naming the directory, when db is relative and the
// data directory cannot be used. The functions below take the paths as given (a relative path
// is taken from the current directory).
std::string resolvePath(const Config& config, const std::string& db);

void createDatabase(const std::string& db);  // refuses an existing file
nnNoteId addAgent(const std::string& db, const AgentSpec& wanted);
nnNoteId addDocument(const std::string& db, const std::vector<Item>& items);
// Adds `agents` scheduled agents named "Agent 1".. and `documents` plain notes, in one
// transaction; for benchmarks and scale tests.
void populate(const std::string& db, int agents, int documents);

// Agents are named as the task names them: exact title first, then title or alias in any case.
std::vector<AgentRow> agents(const std::string& db);
std::vector<Item> items(const std::string& db, const std::string& agent);
NoteInfo noteInfo(const std::string& db, const std::string& agent);
void setItem(const std::string& db, const std::string& agent,
             const Item& item);  // replaces the first of that name
void deleteItem(const std::string& db, const std::string& agent, const std::string& item);
void setMode(const std::string& db, std::uint16_t mode);

// What is wrong with the file, one line a problem, none for a sound file: first whether it is cut
// short (which every open refuses as damage, and which stops the check there), then what SQLite's
// integrity check finds on every page, including damage that no save touches. Changes nothing but
// what any open does: a hot journal beside the file is rolled back. Throws Error for a file that
// cannot be checked at all (missing, unreadable, not a database).
std::vector<std::string> check(const std::string& db);

// Whether the calls above would find that agent, and an item of that name (ASCII case ignored)
// on its note; for a caller that tries more than one spelling of a name.
bool hasAgent(const std::string& db, const std::string& agent);
bool hasItem(const std::string& db, const std::string& agent, const std::string& item);

// The item's value as text, list entries joined by ';' (as the runtime's value-to-text does).
std::string textOf(const Item& item);

}  // namespace nnotes::admin
