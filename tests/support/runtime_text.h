// The texts that runs show: the stand-in's status texts as the task's errors carry them, the
// error line's tag, and the task's log lines.
#pragma once

#include "notes_runtime.h"

#include <cstdint>
#include <string>

// The stand-in's text for the status's code bits; empty when it has none.
std::string runtimeText(nnStatus status);
// The text an error shows for the status: the stand-in's, or "<HH:LL>" when it has none.
std::string shownText(nnStatus status);
// " [file:NNNNN]", the tag an error gives its raise site.
std::string errorTag(const std::string& file, std::uint32_t line);

// How the process frame prints a status text on standard output.
inline std::string framed(const std::string& text) {
    return "\r\n" + text + "\r\n\r\n";
}

inline constexpr const char* notesErrorPrefix = "Kelvo: Notes Error: ";
// Whether line is "Kelvo: Notes Error: TEXT CONTEXT [UNIT:N]" with the status's shown text and a
// line number of five digits or more; unit is a file name ("cpp_db.cpp").
bool isNotesErrorLine(const std::string& line, nnStatus status, const std::string& context,
                      const std::string& unit);

// "Kelvo: ... agent 'AGENT' in database 'DB' has been enabled" (or disabled).
std::string actionLine(const std::string& agent, const std::string& db, bool enabled);
std::string notScheduledLine(const std::string& agent, const std::string& db);
// The context of a failed agent lookup.
std::string lookupContext(const std::string& agent);
