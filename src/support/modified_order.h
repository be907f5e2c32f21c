#pragma once
// Ordering folder entries by when they were last written, for the places that keep or show
// the newest few files of a folder.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace quillharbor {

struct ModifiedEntry {
    std::string name;
    std::int64_t modified_ns = 0;  // last modification, nanoseconds since the Unix epoch
};

// Oldest first. Stable, so entries written at the same moment keep the order they came in
// (the folder listing's order).
inline void sort_by_modified_ascending(std::vector<ModifiedEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ModifiedEntry& a, const ModifiedEntry& b) { return a.modified_ns < b.modified_ns; });
}

}  // namespace quillharbor
