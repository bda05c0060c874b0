// cNSFNote, cNSFItem and cBlockRef: an open note, one item of it and the blocks behind the item,
// each released by its owner; itemValueToText renders an item's value as text.
#include "cpp_note.h"

#include "cNotesErr.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint16_t wholeName = 0xFFFF;
constexpr std::uint32_t typeWordSize = 2;
constexpr std::uint64_t minimumTextSize = 80;
constexpr std::uint64_t largestTextSize = 0xFFFF;  // the runtime's size is 16 bits wide

std::uint16_t nameLengthOf(const char* name, std::uint16_t nameLength) {
    if (name == nullptr) {
        return 0;
    }
    return nameLength == wholeName ? static_cast<std::uint16_t>(std::strlen(name)) : nameLength;
}

// A non-text value, rendered by the runtime with ';' between its entries.
std::string convertedText(std::uint16_t type, const void* value, std::uint32_t valueLength) {
    const std::uint64_t size =
        std::max<std::uint64_t>(std::uint64_t{valueLength} - typeWordSize, minimumTextSize) + 1;
    // A cut rendering would be written back in place of the value, so none is made.
    checkThat(size <= largestTextSize, "Item value is too large to convert to text");
    std::string text(static_cast<std::size_t>(size), '\0');
    const std::uint16_t written = nnValueToText(type, value, valueLength, ';', 0, 0, text.data(),
                                                static_cast<std::uint16_t>(size));
    // A value with data never renders as nothing: an empty text here would be a failed
    // conversion, and a rewrite would store it in place of the value.
    checkThat(written != 0, "Item value could not be converted to text");
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

}  // namespace

// --- cBlockRef ------------------------------------------------------------------------------

cBlockRef::~cBlockRef() {
    unlock();
}

void* cBlockRef::lock() {
    if (address == nullptr && ref.pool != 0) {
        if (auto* base = static_cast<char*>(nnBlockLock(ref.pool))) {
            address = base + ref.offset;
        }
    }
    return address;
}

void cBlockRef::unlock() {
    if (address != nullptr) {
        nnBlockUnlock(ref.pool);
        address = nullptr;
    }
}

nnBlockRef* cBlockRef::resetForOutput() {
    unlock();
    return &ref;
}

// --- item text --------------------------------------------------------------------------------

std::string itemValueToText(const void* value, std::uint32_t valueLength) {
    if (valueLength <= typeWordSize) {
        return {};
    }
    const auto* bytes = static_cast<const char*>(value);
    std::uint16_t type = 0;
    std::memcpy(&type, bytes, sizeof type);
    std::string text = type == nnTypeText
                           ? std::string(bytes + typeWordSize, valueLength - typeWordSize)
                           : convertedText(type, value, valueLength);
    std::replace(text.begin(), text.end(), '\0', '\n');
    return text;
}

// --- cNSFItem ---------------------------------------------------------------------------------

cNSFItem::cNSFItem(nnNoteHandle note, const char* name, std::uint16_t nameLength, bool mustExist)
    : noteHandle(note) {
    nnBlockRef* valueRef = valueBlock.resetForOutput();
    nnBlockRef* itemRef = itemBlock.resetForOutput();
    nnStatus status = nnItemInfo(noteHandle, name, nameLengthOf(name, nameLength), itemRef,
                                 &dataType, valueRef, &valueLength);
    if (!mustExist && (status & nnCodeMask) == nnStatusItemAbsent) {
        status = 0;
        valueLength = 0;
    }
    check(status, name != nullptr ? name : "");
}

cNSFItem::~cNSFItem() {
    valueBlock.unlock();
    itemBlock.unlock();
}

std::string cNSFItem::text() {
    const void* value = valueBlock.lock();
    // Reading nothing would pass for an empty value, which a rewrite would then store.
    checkThat(value != nullptr || valueLength <= typeWordSize, "Item value could not be read");
    return itemValueToText(value, valueLength);
}

// --- cNSFNote ---------------------------------------------------------------------------------

cNSFNote::cNSFNote(nnDbHandle db, nnNoteId id, std::uint32_t openFlags) {
    const nnStatus status = nnNoteOpen(db, id, openFlags, &noteHandle);
    if (status != 0) {
        // The destructor does not run for a failed constructor.
        close();
    }
    check(status, "");
}

cNSFNote::~cNSFNote() {
    close();
}

void cNSFNote::close() {
    if (noteHandle != 0) {
        nnNoteClose(noteHandle);
        noteHandle = 0;
    }
}

nnStatus cNSFNote::update(std::uint32_t flags) {
    return nnNoteUpdate(noteHandle, flags);
}

nnStatus cNSFNote::save(std::uint32_t flags) {
    check(update(flags), "");
    return 0;
}

nnStatus cNSFNote::deleteItem(const char* name, std::uint16_t nameLength) {
    return nnItemDelete(noteHandle, name, nameLengthOf(name, nameLength));
}

std::string cNSFNote::itemText(const char* name, bool mustExist) {
    cNSFItem item(noteHandle, name, wholeName, mustExist);
    return item.text();
}
