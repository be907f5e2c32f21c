/*
 * Reads one folder's entries through a descriptor, records each entry's own type and last-write
 * time without following links, and sorts such listings by that time; the regular-file listing
 * filters the full one.
 */
#include "support/file_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/os_error.h"

namespace quillharbor {

Result<std::vector<ListedFile>> list_entries(const std::string& folder) {
    // The C call would stop at an embedded NUL and open a different folder, so such a name is
    // refused as EINVAL.
    if (folder.find('\0') != std::string::npos) return fail(os_error_text(EINVAL));
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    // On success the DIR owns fd and closedir closes it; only when fdopendir fails is fd closed by
    // hand.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int err = errno;
        ::close(fd);
        return fail(os_error_text(err));
    }
    std::vector<ListedFile> files;
    while (true) {
        // readdir returns null both at the end and on error, so errno is cleared first to tell
        // them apart.
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            const int err = errno;
            if (err != 0) {
                ::closedir(dir);
                return fail(os_error_text(err));
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // Looking the name up relative to fd keeps every stat inside the folder that was opened,
        // even if its path changes meanwhile.
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        files.push_back({name, st.st_mtim, S_ISREG(st.st_mode)});
    }
    ::closedir(dir);
    return files;
}

Result<std::vector<ListedFile>> list_regular_files(const std::string& folder) {
    auto entries = list_entries(folder);
    if (!entries) return entries;
    std::erase_if(*entries, [](const ListedFile& entry) { return !entry.regular; });
    return entries;
}

void sort_by_modified(std::vector<ListedFile>& files) {
    std::stable_sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) {
        if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec < b.modified.tv_sec;
        return a.modified.tv_nsec < b.modified.tv_nsec;
    });
}

}  // namespace quillharbor
