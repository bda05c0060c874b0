// The stand-in's statuses inside it: the exception the file layer raises with one, the guard that
// turns it, and running out of memory, back into the status an operation returns, and the texts.
#pragma once

#include "nnotes/status.h"
#include "notes_runtime.h"

#include <new>
#include <stdexcept>
#include <string>

namespace nnotes::detail {

class StorageError : public std::runtime_error {
public:
    StorageError(nnStatus status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    nnStatus status() const { return status_; }

private:
    nnStatus status_;
};

// Runs work and answers its status, or the status of what it raised.
template <typename Work>
nnStatus guarded(Work&& work) {
    try {
        return work();
    } catch (const StorageError& error) {
        return error.status();
    } catch (const std::bad_alloc&) {
        return status::noMemory;
    }
}

// The text for a code (status & 0x3FFF), or nullptr for a code the stand-in never returns.
const char* statusText(nnStatus code);

}  // namespace nnotes::detail
