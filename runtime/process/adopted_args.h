// The copy of the argument vector that adoption hands out to the task.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace nnotes::detail {

// Owned here until the argument release or the runtime stop, with the pair it was made from: the
// calls that take an argument pair afterwards can tell which one they were given.
class AdoptedArgs {
public:
    // Copies argv[0..argc), keeping the copy's own NULL after the last; false when the pair is
    // no argument vector. Throws std::bad_alloc with the earlier copy kept.
    bool adopt(int argc, char** argv) {
        if (argc < 0 || (argc > 0 && argv == nullptr) ||
            std::find(argv, argv + argc, nullptr) != argv + argc) {
            return false;
        }
        std::vector<std::string> texts(argv, argv + argc);
        std::vector<char*> pointers(texts.size() + 1, nullptr);
        std::transform(texts.begin(), texts.end(), pointers.begin(),
                       [](std::string& text) { return text.data(); });
        // Moving a vector keeps its elements where they are, and so the pointers into them.
        texts_ = std::move(texts);
        pointers_ = std::move(pointers);
        originalArgc_ = argc;
        originalArgv_ = argv;
        return true;
    }
    void release() { *this = AdoptedArgs{}; }

    int argc() const { return static_cast<int>(texts_.size()); }
    char** argv() { return pointers_.data(); }

    // "adopted" for the copy, "original" for the pair it was made from, "null" for no vector,
    // "other" for anything else.
    const char* kindOf(int argc, char** argv) const {
        if (argv == nullptr) {
            return "null";
        }
        if (!pointers_.empty() && argv == pointers_.data() && argc == this->argc()) {
            return "adopted";
        }
        return argv == originalArgv_ && argc == originalArgc_ ? "original" : "other";
    }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
    int originalArgc_ = 0;
    char** originalArgv_ = nullptr;
};

}  // namespace nnotes::detail
