// The stand-in's own texts for the statuses it returns.
#pragma once

#include "notes_runtime.h"

namespace nnotes::detail {

// The text for a code (status & 0x3FFF), or nullptr for a code the stand-in never returns.
const char* statusText(nnStatus code);

}  // namespace nnotes::detail
