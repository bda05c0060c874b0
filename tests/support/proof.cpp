/*
 * Gives a proof case its own copy of a database and reads an agent's items back. storedFlags
 * separates the items named flagsItem from the others, which sameItems can compare with an earlier
 * reading.
 */
#include "support/proof.h"

namespace proof {

std::string copyInto(const std::filesystem::path& caseDir, const std::string& start) {
    // Creates the last directory level only, so the parent must exist. The copy below throws if
    // the target is already there, so each case needs its own caseDir.
    std::filesystem::create_directory(caseDir);
    std::filesystem::copy_file(start, caseDir / dbName);
    return caseDir.string();
}

StoredFlags storedFlags(const std::string& db, const std::string& agent) {
    StoredFlags s;
    for (const auto& item : nnotes::admin::items(db, agent)) {
        if (item.name == flagsItem) {
            ++s.count;
            s.allText = s.allText && item.type == nnTypeText;
            // Tests whether a value was stored, not its text, so an empty first item still keeps
            // later duplicates out.
            if (!s.value) {
                s.value = item.data;
            }
        } else {
            s.others.push_back(item);
        }
    }
    return s;
}

bool sameItems(const std::vector<nnotes::admin::Item>& a,
               const std::vector<nnotes::admin::Item>& b) {
    // Giving both ends makes lists of different length unequal; order counts too.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.name == y.name && x.type == y.type && x.data == y.data && x.flags == y.flags;
    });
}

}  // namespace proof
