// The report of a program's SQLite set-up, kept in a value that needs no constructor, since the
// set-up runs before main.
#include "process/setup_report.h"

#include "nnotes/setup.h"
#include "storage/sqlite.h"

namespace nnotes::detail {
namespace {

constinit SetUpFailure failure;

}  // namespace

const SetUpFailure& sqliteSetUpFailure() {
    return failure;
}

std::string setUpRefusal(const SetUpFailure& failure) {
    return std::string("nnotes: SQLite could not be set up (") + failure.what +
           "): " + sqliteReason(failure.result) + '\n';
}

}  // namespace nnotes::detail

namespace nnotes {

void sqliteSetUpFailed(const char* what, int result) noexcept {
    if (detail::failure.what == nullptr) {
        detail::failure = {what, result};
    }
}

}  // namespace nnotes
