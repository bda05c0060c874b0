// The frame of the Kelvo process: the start-up sequence, the task launcher and the task main.
#pragma once

#include "notes_runtime.h"

// The real process entry; main only calls it, since C++ forbids taking main's address.
int processEntry(int argc, char** argv);
// Runs the task main between the runtime's task prologue and epilogue.
nnStatus taskLauncher(int argc, char** argv);
// Declares and reads the command line and runs the agent action flow; returns 0 or 0xFFFF.
nnStatus taskMain(nnModule module, int argc, char** argv);
