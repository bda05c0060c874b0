// Adopting the argument vector: the copy, and telling the pairs apart.
#include "process/adopted_args.h"

namespace nnotes::detail {

bool AdoptedArgs::adopt(int argc, char** argv) {
    if (argc < 0 || (argc > 0 && argv == nullptr)) {
        return false;
    }
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        if (argv[i] == nullptr) {
            return false;
        }
        texts.emplace_back(argv[i]);
    }
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    // Moving a vector keeps its elements where they are, and so the pointers into them.
    texts_ = std::move(texts);
    pointers_ = std::move(pointers);
    originalArgc_ = argc;
    originalArgv_ = argv;
    return true;
}

const char* AdoptedArgs::kindOf(int argc, char** argv) const {
    if (argv == nullptr) {
        return "null";
    }
    if (!pointers_.empty() && argv == pointers_.data() && argc == this->argc()) {
        return "adopted";
    }
    return argv == originalArgv_ && argc == originalArgc_ ? "original" : "other";
}

}  // namespace nnotes::detail
