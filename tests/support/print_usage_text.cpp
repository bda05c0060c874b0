// Prints the task's usage text as the tests have it, for the install test to compare with.
#include "support/usage_text.h"

#include <cstdio>

int main() {
    const std::size_t written = std::fwrite(usageText.data(), 1, usageText.size(), stdout);
    return written == usageText.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
