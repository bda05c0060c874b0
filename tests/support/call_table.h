// Runtime calls written out as a table that a test compares with one it writes by hand: what the
// task passed, in call order, without what depends on the machine or belongs to another unit.
#pragma once

#include "nnotes/testbed.h"

#include <string>
#include <vector>

// One line per call: "noteOpen 0 db=db1 id=1 flags=2 *note=note1".
// - Handles (db, note, agent, context, line, module) are named by their kind and the order in
//   which the runtime first handed them out, so that the table does not hang on its counter;
//   one the runtime never handed out shows as "?N", 0 stays 0.
// - Out pointers that are set are left out, and of what a call wrote back only the handles and
//   note IDs are kept; a null pointer shows.
// - The block calls, value renderings and error texts (the note and error units' own way of
//   reading) are left out, and so are the database path query and the path split's absolute path.
// - A raise site's line number in a text shows as N: "[cpp_note.cpp:N]".
std::vector<std::string> callTable(const std::vector<nnotes::testbed::Call>& calls);

// The rows from the first one that is `row` to the end; none when no row is.
std::vector<std::string> rowsFrom(const std::vector<std::string>& table, const std::string& row);
