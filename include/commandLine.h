// The task's command line: its usage text and its options and flags, in their order.
#pragma once

#include "cOptionParser.h"

#include <span>

// Gives parser the task's eleven usage lines, then defines db/d, agent/a, help/h, enable,
// disable and toggle.
void declareCommandLine(cOptionParser& parser);

// The eleven usage lines, in their order; constant texts that outlive every parser.
std::span<const char* const> usageLines();
