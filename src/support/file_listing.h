#pragma once
// The entries of one folder with their last-write times, and their order by that time.
// Restore points are pruned by it, and the diagnostic export picks the newest log files by it.
#include <ctime>
#include <string>
#include <vector>

#include "support/result.h"

namespace quillharbor {

struct ListedFile {
    std::string name;             // the entry's name inside the folder
    struct timespec modified {};  // last-write time of the entry itself (links are not followed)
    bool regular = false;         // a regular file, not a folder, link, FIFO or socket
};

// Every entry but "." and "..", whatever its type; an entry that vanishes or cannot be
// examined while the folder is read is skipped. The failure text is the system's error for
// the folder itself.
Result<std::vector<ListedFile>> list_entries(const std::string& folder);

// Regular files only: folders, links, FIFOs and sockets are not listed.
Result<std::vector<ListedFile>> list_regular_files(const std::string& folder);

// Ascending by last-write time. Stable: files with equal times keep the listing's order.
void sort_by_modified(std::vector<ListedFile>& files);

}  // namespace quillharbor
