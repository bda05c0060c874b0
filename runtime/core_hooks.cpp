// Stand-ins for the storage side's shutdown hooks until it provides its own.
#include "internal.h"

namespace nnotes::detail {

__attribute__((weak)) std::vector<std::string> openResourceReport() {
    return {};
}

__attribute__((weak)) void releaseAllResources() {}

}  // namespace nnotes::detail
