#include "kelvo.h"

// C++ forbids taking main's address, so the runtime is given processEntry as the entry instead.
int main(int argc, char** argv) {
    return processEntry(argc, argv);
}
