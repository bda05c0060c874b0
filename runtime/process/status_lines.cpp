// Status lines by handle.
#include "process/status_lines.h"

namespace nnotes::detail {

StatusLine* StatusLines::find(nnStatusLine handle) {
    for (StatusLine& line : lines) {
        if (line.handle == handle) {
            return &line;
        }
    }
    return nullptr;
}

}  // namespace nnotes::detail
