#pragma once
// What a path leads to, links followed: its device and inode, whether it exists, its real
// path now and once its missing part is made.
#include <sys/stat.h>

#include <compare>
#include <optional>
#include <string>

namespace quillharbor {

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    auto operator<=>(const FileId&) const = default;
};

FileId id_of(const struct stat& st);
std::optional<struct stat> stat_following(const std::string& path);
// The folder's id, or nothing when `path` is not a folder.
std::optional<FileId> folder_id(const std::string& path);
bool exists_following(const std::string& path);
std::optional<std::string> real_path(const std::string& path);
// The real path `path` will have once its missing part exists: the nearest existing
// ancestor resolved by the system, the rest appended.
std::optional<std::string> future_real_path(const std::string& path);

}  // namespace quillharbor
