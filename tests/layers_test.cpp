// Which file may include which: the task and the stand-in share the seam header alone, the tools
// use the stand-in's public headers alone, and each floor of the stand-in includes only the floors
// below it and the files beside it in its own folder, with no circle anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

enum class Side { seam, task, standIn, tool };

struct Floor {
    std::string_view prefix;  // a folder (ending in '/') or a file, from the source root
    Side side;
    int level;              // a file includes none of a higher level
    bool isPublic = false;  // a tool may include it
};

// The longest prefix that a path starts with names its floor.
constexpr Floor floors[] = {
    {"include/notes_runtime.h", Side::seam, 0},
    {"include/", Side::task, 1},
    {"src/", Side::task, 2},
    {"runtime/link/", Side::standIn, 6},  // linked into the programs, over the public API
    {"runtime/include/nnotes/", Side::standIn, 1, true},
    {"runtime/storage/", Side::standIn, 2},
    {"runtime/process/", Side::standIn, 3},
    {"runtime/seam/", Side::standIn, 4},
    {"runtime/include/nnotes/admin.h", Side::standIn, 5, true},
    {"runtime/include/nnotes/testbed.h", Side::standIn, 5, true},
    {"runtime/api/", Side::standIn, 6},
    {"tools/", Side::tool, 7},
};

// The folders scanned, and the include folders that the build hands their files.
const std::vector<std::string> scanned = {"include", "src", "runtime", "tools"};
const std::vector<std::string> includeRoots = {"include/", "runtime/", "runtime/include/"};

const Floor* floorOf(std::string_view path) {
    const Floor* best = nullptr;
    for (const Floor& floor : floors) {
        if (path.starts_with(floor.prefix) &&
            (best == nullptr || floor.prefix.size() > best->prefix.size())) {
            best = &floor;
        }
    }
    return best;
}

std::string folderOf(const std::string& path) {
    return path.substr(0, path.rfind('/') + 1);
}

// What is wrong with the file at includer including the one at target (both from the source
// root), or nothing.
std::optional<std::string> judge(const std::string& includer, const std::string& target) {
    const Floor* from = floorOf(includer);
    const Floor* to = floorOf(target);
    if (from == nullptr || to == nullptr) {
        return (from == nullptr ? includer : target) + " stands on no floor";
    }
    const bool crosses = to->side != Side::seam && to->side != from->side &&
                         !(from->side == Side::tool && to->isPublic);
    if (crosses) {
        return includer + " includes " + target + " across its side";
    }
    const bool beside = folderOf(includer) == folderOf(target) && to->level == from->level;
    if (to->level > from->level || (to->level == from->level && !beside)) {
        return includer + " includes " + target + ", which stands above it";
    }
    return std::nullopt;
}

TEST(Layers, AFileIncludesItsOwnSideAndTheFloorsBelowIt) {
    struct Case {
        const char* includer;
        const char* target;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"src/kelvo.cpp", "include/cpp_db.h", true},
        {"include/cpp_db.h", "include/notes_runtime.h", true},
        {"runtime/process/pools.h", "include/notes_runtime.h", true},
        {"runtime/process/call.h", "runtime/process/process_state.h", true},
        {"runtime/api/admin.cpp", "runtime/storage/schema.h", true},
        {"runtime/api/admin.cpp", "runtime/include/nnotes/admin.h", true},
        {"runtime/storage/sqlite.h", "runtime/include/nnotes/types.h", true},
        {"tools/notesdb.cpp", "runtime/include/nnotes/admin.h", true},
        {"src/kelvo.cpp", "runtime/include/nnotes/status.h", false},
        {"include/cpp_db.h", "runtime/process/call.h", false},
        {"runtime/seam/notes.cpp", "include/cNotesAgent.h", false},
        {"runtime/storage/schema.h", "src/kelvo.cpp", false},
        {"tools/notesdb.cpp", "runtime/storage/schema.h", false},
        {"tools/notesdb.cpp", "include/kelvo.h", false},
        {"runtime/storage/schema.h", "runtime/process/config.h", false},
        {"runtime/process/process_state.h", "runtime/seam/note_reads.h", false},
        {"runtime/process/call_journal.h", "runtime/include/nnotes/testbed.h", false},
        {"runtime/include/nnotes/types.h", "runtime/include/nnotes/admin.h", false},
        {"runtime/include/nnotes/status.h", "runtime/include/nnotes/testbed.h", false},
        {"runtime/seam/notes.cpp", "runtime/api/admin.cpp", false},
        {"include/cpp_db.h", "src/cpp_db.cpp", false},
        {"runtime/newfloor/a.h", "runtime/storage/schema.h", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(!judge(c.includer, c.target).has_value(), c.allowed)
            << c.includer << " -> " << c.target;
    }
}

// The file an include names, from the source root, as the preprocessor finds it: beside the
// includer first for a quoted one, then in the include folders; nothing for a system header.
std::optional<std::string> resolve(const std::string& includer, const std::string& name,
                                   bool quoted) {
    const fs::path root = KELVO_SOURCE_DIR;
    std::vector<std::string> places;
    if (quoted) {
        places.push_back(folderOf(includer));
    }
    places.insert(places.end(), includeRoots.begin(), includeRoots.end());
    for (const std::string& place : places) {
        const fs::path candidate = fs::path(place) / name;
        if (fs::is_regular_file(root / candidate)) {
            return candidate.lexically_normal().generic_string();
        }
    }
    return std::nullopt;
}

// Every C++ file of the scanned folders, with the files it includes, from the source root.
std::map<std::string, std::vector<std::string>> includeGraph(std::vector<std::string>& faults) {
    const fs::path root = KELVO_SOURCE_DIR;
    const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::map<std::string, std::vector<std::string>> graph;
    for (const std::string& folder : scanned) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) {
                continue;
            }
            const std::string file = fs::relative(entry.path(), root).generic_string();
            auto& targets = graph[file];
            std::ifstream in(entry.path());
            std::smatch match;
            for (std::string line; std::getline(in, line);) {
                if (!std::regex_search(line, match, include)) {
                    continue;
                }
                const bool quoted = match[1] == "\"";
                if (const auto target = resolve(file, match[2], quoted)) {
                    targets.push_back(*target);
                } else if (quoted) {
                    faults.push_back(file + " includes \"" + match[2].str() + "\", no file");
                }
            }
        }
    }
    return graph;
}

// The first circle of includes found, as its files in order; empty when there is none.
std::vector<std::string> circleIn(const std::map<std::string, std::vector<std::string>>& graph) {
    std::map<std::string, int> state;  // 1: on the current path, 2: done
    std::vector<std::string> path;
    std::function<bool(const std::string&)> visit = [&](const std::string& file) {
        state[file] = 1;
        path.push_back(file);
        const auto it = graph.find(file);
        for (const std::string& next :
             it == graph.end() ? std::vector<std::string>{} : it->second) {
            if (state[next] == 1) {
                path.erase(path.begin(), std::find(path.begin(), path.end(), next));
                path.push_back(next);
                return true;
            }
            if (state[next] == 0 && visit(next)) {
                return true;
            }
        }
        state[file] = 2;
        path.pop_back();
        return false;
    };
    for (const auto& [file, targets] : graph) {
        if (state[file] == 0 && visit(file)) {
            return path;
        }
    }
    return {};
}

TEST(Layers, EveryIncludeOfTheTreeKeepsToItsSideAndItsFloor) {
    std::vector<std::string> faults;
    const auto graph = includeGraph(faults);
    ASSERT_GT(graph.size(), 40U) << "the scan found too few files under " << KELVO_SOURCE_DIR;
    for (const auto& [file, targets] : graph) {
        if (floorOf(file) == nullptr) {
            faults.push_back(file + " stands on no floor");
        }
        for (const std::string& target : targets) {
            if (const auto fault = judge(file, target)) {
                faults.push_back(*fault);
            }
        }
    }
    std::string circle;
    for (const std::string& file : circleIn(graph)) {
        circle += (circle.empty() ? "" : " -> ") + file;
    }
    EXPECT_EQ(circle, "") << "a circle of includes";
    std::string all;
    for (const std::string& fault : faults) {
        all += fault + "\n";
    }
    EXPECT_TRUE(faults.empty()) << all;
}

}  // namespace
