// The seam's memory blocks (lock gives a pool's address, unlock releases it) and its value to
// text, which renders a value at its type word into the caller's buffer.
#include "notes_runtime.h"

#include "process/call.h"
#include "seam/text_buffer.h"
#include "storage/values.h"

using namespace nnotes::detail;

void* nnBlockLock(nnPoolHandle pool) {
    // The address leaves the lambda through this captured variable, because the lambda itself
    // returns nothing.
    void* address = nullptr;
    call<Op::blockLock>(CallArgs().number("pool", pool),
                        [&](ProcessState& state, CallArgs&) { address = state.pools.lock(pool); });
    return address;
}

void nnBlockUnlock(nnPoolHandle pool) {
    call<Op::blockUnlock>(CallArgs().number("pool", pool),
                          [&](ProcessState& state, CallArgs&) { state.pools.unlock(pool); });
}

std::uint16_t nnValueToText(std::uint16_t dataType, const void* value, std::uint32_t valueLength,
                            char separator, int reserved1, int reserved2, char* buffer,
                            std::uint16_t size) {
    auto args = CallArgs().number("dataType", dataType).bytes("value", value, valueLength);
    // The separator is recorded as a run of one byte, which is why its address and the length 1
    // are passed.
    args.number("valueLength", valueLength).bytes("separator", &separator, 1);
    args.number("reserved1", reserved1).number("reserved2", reserved2);
    args.pointer("buffer", buffer).number("size", size);
    return call<Op::valueToText>(args, [&](ProcessState&, CallArgs& out) -> std::uint16_t {
        // This must come before the write below: with size 0, size - 1U would wrap round to the
        // largest unsigned value instead of giving a limit of no characters.
        if (buffer == nullptr || size == 0) {
            return 0;
        }
        std::string text;
        // The value begins with its two-byte type word, which is skipped; the dataType argument
        // alone tells valueText how to render the rest. A valueLength of 7 leaves 5 bytes of data.
        // A null value, or a length of 2 or less, leaves the text empty.
        if (value != nullptr && valueLength > sizeof(std::uint16_t)) {
            const std::string_view data(static_cast<const char*>(value) + sizeof(std::uint16_t),
                                        valueLength - sizeof(std::uint16_t));
            text = valueText(dataType, data, separator);
        }
        const std::size_t length = writeText(text, buffer, size - 1U, size);
        out.bytes("*buffer", buffer, length);
        return static_cast<std::uint16_t>(length);
    });
}
