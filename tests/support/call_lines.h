// Reading call lines, as the trace file and nnotes::testbed::journal() give them: "label" or
// "label result".
#pragma once

#include <string>
#include <vector>

// The labels of the lines, in order.
std::vector<std::string> labelsOf(const std::vector<std::string>& lines);
// The lines whose label is one of wanted, whole, in order.
std::vector<std::string> linesOf(const std::vector<std::string>& lines,
                                 const std::vector<std::string>& wanted);
// The labels of the lines whose label is one of wanted, in order.
std::vector<std::string> callsTo(const std::vector<std::string>& lines,
                                 const std::vector<std::string>& wanted);
// The labels from the first line with label `from` to the end; none when there is no such line.
std::vector<std::string> labelsFrom(const std::vector<std::string>& lines, const std::string& from);
// How many lines are `key` or a call of label `key`: "valueToText" counts every such call,
// "valueToText 200" those that answered 200.
int countOf(const std::vector<std::string>& lines, const std::string& key);
inline bool has(const std::vector<std::string>& lines, const std::string& key) {
    return countOf(lines, key) > 0;
}
