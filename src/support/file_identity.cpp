#include "support/file_identity.h"

#include <cstdlib>

#include "support/paths.h"

namespace quillharbor {

FileId id_of(const struct stat& st) { return FileId{st.st_dev, st.st_ino}; }

std::optional<struct stat> stat_following(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

std::optional<FileId> folder_id(const std::string& path) {
    auto st = stat_following(path);
    if (!st || !S_ISDIR(st->st_mode)) return std::nullopt;
    return id_of(*st);
}

bool exists_following(const std::string& path) { return stat_following(path).has_value(); }

std::optional<std::string> real_path(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::string out = real;
    std::free(real);
    return out;
}

// The real path `path` will have once its missing part exists: the nearest existing
// ancestor resolved by the system, the rest appended. The missing part holds no links yet,
// so its ".." components can be taken lexically.
std::optional<std::string> future_real_path(const std::string& path) {
    if (!is_absolute_path(path)) return std::nullopt;
    const auto parts = path_components(path);
    for (std::size_t keep = parts.size(); keep >= 1; --keep) {
        std::string head = "/";
        for (std::size_t i = 1; i < keep; ++i) head = join_path(head, parts[i]);
        auto real = real_path(head);
        if (!real) continue;
        std::string out = std::move(*real);
        for (std::size_t i = keep; i < parts.size(); ++i) {
            out = parts[i] == ".." ? parent_path(out) : join_path(out, parts[i]);
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace quillharbor
