// The stand-in's call journal as tests read it: the labels and lines of the calls, counting and
// finding them, a call's arguments by name, and the table of the calls with handles named by
// kind. Call lines are "label" or "label result", as the trace file and
// nnotes::testbed::journal() give them.
#pragma once

#include "nnotes/testbed.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// The labels of the lines, in order.
std::vector<std::string> labelsOf(const std::vector<std::string>& lines);
// The lines whose label is one of wanted, whole, in order.
std::vector<std::string> linesOf(const std::vector<std::string>& lines,
                                 const std::vector<std::string>& wanted);
// The labels of the lines whose label is one of wanted, in order.
std::vector<std::string> callsTo(const std::vector<std::string>& lines,
                                 const std::vector<std::string>& wanted);
// The entries from the first one that is `from` to the end, of labels or of a call table; none
// when no entry is.
std::vector<std::string> fromFirst(const std::vector<std::string>& entries,
                                   const std::string& from);
// How many lines are `key` or a call of label `key`: "valueToText" counts every such call,
// "valueToText 200" those that answered 200.
int countOf(const std::vector<std::string>& lines, const std::string& key);
inline bool has(const std::vector<std::string>& lines, const std::string& key) {
    return countOf(lines, key) > 0;
}

// The same, of the journal as it is now.
inline int journalCount(const std::string& key) {
    return countOf(nnotes::testbed::journal(), key);
}
inline bool journalHas(const std::string& key) {
    return journalCount(key) > 0;
}
inline std::vector<std::string> journalCallsTo(const std::vector<std::string>& wanted) {
    return callsTo(nnotes::testbed::journal(), wanted);
}

// The journal's calls of the operation with this label, in call order.
std::vector<nnotes::testbed::Call> callsOf(std::string_view label);
// The named arguments of a call as "name=value", blank-separated, in the order asked for;
// "name=<none>" for an argument the call does not have.
std::string argsOf(const nnotes::testbed::Call& call,
                   std::initializer_list<std::string_view> names);

// The calls as a table that a test compares with one it writes by hand: what the task passed, in
// call order, without what depends on the machine or belongs to another unit. One line per call:
// "noteOpen 0 db=db1 id=1 flags=2 *note=note1".
// - Handles (db, note, agent, context, line, module) are named by their kind and the order in
//   which the runtime first handed them out, so that the table does not hang on its counter;
//   one the runtime never handed out shows as "?N", 0 stays 0.
// - Out pointers that are set are left out, and of what a call wrote back only the handles and
//   note IDs are kept; a null pointer shows.
// - The block calls, value renderings and error texts (the note and error units' own way of
//   reading) are left out, and so are the database path query and the path split's absolute path.
// - A raise site's line number in a text shows as N: "[cpp_note.cpp:N]".
std::vector<std::string> callTable(const std::vector<nnotes::testbed::Call>& calls);
