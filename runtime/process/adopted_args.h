// The copy of the argument vector that adoption hands out to the task.
#pragma once

#include <string>
#include <vector>

namespace nnotes::detail {

// Owned here until the argument release or the runtime stop, with the pair it was made from: the
// calls that take an argument pair afterwards can tell which one they were given.
class AdoptedArgs {
public:
    // Copies argv[0..argc), keeping the copy's own NULL after the last; false when the pair is
    // no argument vector. Throws std::bad_alloc with the earlier copy kept.
    bool adopt(int argc, char** argv);
    void release() { *this = AdoptedArgs{}; }

    int argc() const { return static_cast<int>(texts_.size()); }
    char** argv() { return pointers_.data(); }

    // "adopted" for the copy, "original" for the pair it was made from, "null" for no vector,
    // "other" for anything else.
    const char* kindOf(int argc, char** argv) const;

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
    int originalArgc_ = 0;
    char** originalArgv_ = nullptr;
};

}  // namespace nnotes::detail
