// The runtime seam: every call that Kelvo makes into the Notes platform.
//
// The task's units include this header and nothing else of the platform. On the test bed it is
// implemented by the stand-in runtime (runtime/); on a real server one adapter implements it on
// the server's own library, and nothing in src/ changes.
//
// Conventions: a status word is 0 on success; bits 0-13 carry the code, bit 15 marks a status
// whose text must not be printed again. Handles are 0 when they name nothing.
#pragma once

#include <cstdint>

using nnStatus = std::uint16_t;
using nnDbHandle = std::uint32_t;
using nnNoteHandle = std::uint32_t;
using nnNoteId = std::uint32_t;
using nnPoolHandle = std::uint32_t;
using nnModule = std::uint32_t;
using nnStatusLine = std::uint32_t;
using nnAgentHandle = std::uintptr_t;
using nnRunContext = std::uintptr_t;

// A runtime memory block: a pool and an offset into it.
struct nnBlockRef {
    nnPoolHandle pool;
    std::uint16_t offset;
};

// The process entry that the runtime is told about.
using nnEntry = int (*)(int argc, char** argv);

inline constexpr nnStatus nnCodeMask = 0x3FFF;
inline constexpr nnStatus nnNoPrintBit = 0x8000;

inline constexpr nnStatus nnStatusItemAbsent = 546;       // item not found in the note
inline constexpr nnStatus nnStatusWrongMode = 513;        // database not in the required mode
inline constexpr nnStatus nnStatusTryPlainLookup = 1028;  // extended design lookup found nothing

inline constexpr std::uint16_t nnTypeText = 0x0500;
inline constexpr std::uint16_t nnClassAgent = 512;

// --- start-up and shutdown ------------------------------------------------------------------

nnStatus nnRuntimeStart(int argc, char** argv);
void nnRuntimeStop();
// May replace the argument pair; later steps use what it leaves in *argcOut and *argvOut.
nnStatus nnArgsAdopt(int argc, char** argv, int* argcOut, char*** argvOut);
void nnArgsRelease(int argc, char** argv);
nnStatus nnEntryRegister(nnEntry entry, int argc, char** argv, int reserved1, int reserved2);
nnStatus nnTaskPrologue(int argc, char** argv);
nnStatus nnTaskEpilogue(nnStatus taskStatus);
nnStatus nnModuleHandle(nnModule* module, int reserved1, int reserved2);
// Both write the status's text into buffer (at most size bytes and a NUL) and return a number:
// the start-up lookup's becomes the exit code of a failed start-up.
int nnStartupText(nnStatus status, char* buffer, std::uint16_t size);
int nnFinalText(nnStatus status, char* buffer, std::uint16_t size);

// --- task services: status line and log ----------------------------------------------------

nnStatus nnDefaultsQuery(nnModule* module, nnStatusLine* line);
nnStatus nnDefaultsSet(nnModule module, nnStatusLine line);
nnStatus nnStatusLineCreate(const char* name, nnStatusLine* line);
nnStatus nnStatusLineDelete(nnStatusLine line);
nnStatus nnStatusTextSet(nnStatusLine line, const char* text);
// printf-style; the format must be the caller's own literal, never outside text. The status is
// taken unpromoted so that the arguments after it can be read portably.
void nnLogMessage(const char* format, unsigned status, ...) __attribute__((format(printf, 1, 3)));

// Writes the text of code (at most size - 1 bytes and a NUL) and returns its length, 0 if none.
std::uint16_t nnErrorText(int reserved, nnStatus code, char* buffer, std::uint16_t size);

// --- databases ------------------------------------------------------------------------------

nnStatus nnDbOpen(const char* path, nnDbHandle* db);
void nnDbClose(nnDbHandle db);
nnStatus nnDbMode(nnDbHandle db, std::uint16_t* mode);
// Writes the canonical path of the database into a buffer of 256 bytes.
nnStatus nnDbPath(nnDbHandle db, char* buffer, void* reserved);
// Writes the file part of path into file (at most 256 bytes); the two other parts are optional.
nnStatus nnPathSplit(const char* path, char* server, char* port, char* file);

// --- notes and items ------------------------------------------------------------------------

nnStatus nnNoteOpen(nnDbHandle db, nnNoteId id, std::uint32_t flags, nnNoteHandle* note);
void nnNoteClose(nnNoteHandle note);
// Writes the note back in one transaction; fails when another process changed it meanwhile.
nnStatus nnNoteUpdate(nnNoteHandle note, std::uint32_t flags);
nnStatus nnNoteSign(nnNoteHandle note);
// The item's value block starts with its 16-bit type word; valueLength counts that word too.
nnStatus nnItemInfo(nnNoteHandle note, const char* name, std::uint16_t nameLength,
                    nnBlockRef* itemBlock, std::uint16_t* dataType, nnBlockRef* valueBlock,
                    std::uint32_t* valueLength);
nnStatus nnItemDelete(nnNoteHandle note, const char* name, std::uint16_t nameLength);
// value holds the data alone, without a type word.
nnStatus nnItemAppend(nnNoteHandle note, std::uint16_t itemFlags, const char* name,
                      std::uint16_t nameLength, std::uint16_t dataType, const void* value,
                      std::uint32_t valueLength);
// Renders a value (at its type word) as text, entries joined by separator; never writes more
// than size bytes, the NUL included. Returns the length written.
std::uint16_t nnValueToText(std::uint16_t dataType, const void* value, std::uint32_t valueLength,
                            char separator, int reserved1, int reserved2, char* buffer,
                            std::uint16_t size);

// --- memory blocks --------------------------------------------------------------------------

void* nnBlockLock(nnPoolHandle pool);
void nnBlockUnlock(nnPoolHandle pool);

// --- design notes and agents ----------------------------------------------------------------
//
// Four operations keep the fixed names the task has always called them by (NIFFindDesignNote,
// AgentOpen, AgentCreateRunContext, AgentRedirectStdout); every other operation is named "nn"
// followed by its trace label (dbOpen: nnDbOpen). NIFFindDesignNote is the plain design lookup.

nnStatus nnDesignLookupExt(nnDbHandle db, const char* name, std::uint16_t noteClass, int reserved1,
                           nnNoteId* id, int reserved2);
nnStatus NIFFindDesignNote(nnDbHandle db, const char* name, std::uint16_t noteClass, nnNoteId* id);
nnStatus AgentOpen(nnDbHandle db, nnNoteId id, nnAgentHandle* agent);
void nnAgentClose(nnAgentHandle agent);
nnStatus AgentCreateRunContext(nnAgentHandle agent, void* reserved1, std::uint32_t reserved2,
                               nnRunContext* context);
void nnAgentDestroyRunContext(nnRunContext context);
nnStatus AgentRedirectStdout(nnRunContext context, std::uint16_t redirection);
// 1 when the agent is enabled, else 0.
std::int32_t nnAgentIsEnabled(nnAgentHandle agent);
