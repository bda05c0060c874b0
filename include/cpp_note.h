// cNSFNote, cNSFItem and cBlockRef: scoped access to one open note, to one item of it, and to
// the runtime memory blocks behind an item; itemValueToText turns an item's value into text.
#pragma once

#include "notes_runtime.h"

#include <cstdint>
#include <string>

// A reference to a runtime memory block, locked only when its content is first needed.
class cBlockRef {
public:
    cBlockRef() = default;
    ~cBlockRef();
    cBlockRef(const cBlockRef&) = delete;
    cBlockRef& operator=(const cBlockRef&) = delete;

    // The block's content, locking it on first use; nullptr when the reference names no block.
    void* lock();
    void unlock();
    // Unlocks, then hands out the place where a runtime call writes a new reference.
    nnBlockRef* resetForOutput();

private:
    char* address = nullptr;
    nnBlockRef ref{0, 0};
};

// The value (at its 16-bit type word) as text; every NUL becomes a line feed.
std::string itemValueToText(const void* value, std::uint32_t valueLength);

class cNSFItem {
public:
    // nameLength 0xFFFF means the name's text length. An absent item raises only if mustExist.
    cNSFItem(nnNoteHandle note, const char* name, std::uint16_t nameLength, bool mustExist);
    ~cNSFItem();
    cNSFItem(const cNSFItem&) = delete;
    cNSFItem& operator=(const cNSFItem&) = delete;

    std::string text();

private:
    nnNoteHandle noteHandle;  // borrowed from the cNSFNote
    cBlockRef itemBlock;
    cBlockRef valueBlock;
    std::uint16_t dataType = 0;
    std::uint32_t valueLength = 0;
};

class cNSFNote {
public:
    // Opens the note or raises cNotesErr.
    cNSFNote(nnDbHandle db, nnNoteId id, std::uint32_t openFlags);
    virtual ~cNSFNote();
    cNSFNote(const cNSFNote&) = delete;
    cNSFNote& operator=(const cNSFNote&) = delete;

    nnNoteHandle handle() const { return noteHandle; }
    // The runtime's note update; returns its status and never raises.
    virtual nnStatus update(std::uint32_t flags);
    // update() through the virtual slot; raises cNotesErr on a non-zero status.
    nnStatus save(std::uint32_t flags);
    // nameLength 0xFFFF means the name's text length; returns the runtime's status.
    nnStatus deleteItem(const char* name, std::uint16_t nameLength);
    std::string itemText(const char* name, bool mustExist);

private:
    void close();

    nnNoteHandle noteHandle = 0;
};
