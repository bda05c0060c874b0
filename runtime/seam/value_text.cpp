// The seam's value-to-text: a value at its type word rendered into the caller's buffer.
#include "notes_runtime.h"

#include "process/call.h"
#include "process/process_state.h"
#include "seam/text_buffer.h"
#include "storage/values.h"

using namespace nnotes::detail;

// Turns a stored value into display text in the caller's buffer: it drops the value's leading two
// bytes, has valueText format the rest by data type and separator, and writes what fits with a
// NUL, returning the length without it.
std::uint16_t nnValueToText(std::uint16_t dataType, const void* value, std::uint32_t valueLength,
                            char separator, int reserved1, int reserved2, char* buffer,
                            std::uint16_t size) {
    ProcessState& state = processState();
    CallArgs args;
    args.number("dataType", dataType).bytes("value", value, valueLength);
    args.number("valueLength", valueLength).bytes("separator", &separator, 1);
    args.number("reserved1", reserved1).number("reserved2", reserved2);
    args.pointer("buffer", buffer).number("size", size);
    return failable<Op::valueToText>(state.calls(), args, [&]() -> std::uint16_t {
        if (buffer == nullptr || size == 0) {
            return std::uint16_t{0};
        }
        std::string text;
        // Two bytes or fewer leave no data, so a null or bare value gives an empty text and the
        // answer 0.
        if (value != nullptr && valueLength > sizeof(std::uint16_t)) {
            const std::string_view data(static_cast<const char*>(value) + sizeof(std::uint16_t),
                                        valueLength - sizeof(std::uint16_t));
            text = valueText(dataType, data, separator);
        }
        // The size includes the NUL here: with size 8, at most 7 bytes of text are kept and the
        // remaining bytes are zeroed.
        const std::size_t length = writeText(text, buffer, size - 1U, size);
        args.bytes("*buffer", buffer, length);
        return static_cast<std::uint16_t>(length);
    });
}
