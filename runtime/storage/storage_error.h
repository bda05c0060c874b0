// A storage failure as a status: the exception the file layer raises, and the guard that turns
// it, and running out of memory, back into the status an operation returns.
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

}  // namespace nnotes::detail
