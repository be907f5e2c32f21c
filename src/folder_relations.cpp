// How two folders lie to each other, and whether a target overlaps the data of a folder.
#include "data_directory.h"

#include "support/file_identity.h"
#include "support/paths.h"

namespace quillharbor {

namespace {

FolderRelation relation_by_spelling(const std::string& first, const std::string& second) {
    if (same_path(first, second)) return FolderRelation::same;
    if (path_starts_with(second, first)) return FolderRelation::second_inside_first;
    if (path_starts_with(first, second)) return FolderRelation::first_inside_second;
    return FolderRelation::apart;
}

// Whether a strict ancestor of `real` (an existing folder) is the folder `id`.
bool has_ancestor(const std::string& real, FileId id) {
    std::string folder = real;
    while (folder != "/") {
        folder = parent_path(folder);
        if (auto found = folder_id(folder); found && *found == id) return true;
    }
    return false;
}

}  // namespace

FolderRelation folder_relation(const std::string& first, const std::string& second) {
    if (auto spelled = relation_by_spelling(first, second); spelled != FolderRelation::apart) return spelled;
    const auto first_real = future_real_path(first);
    const auto second_real = future_real_path(second);
    if (!first_real || !second_real) return FolderRelation::apart;
    if (auto real = relation_by_spelling(*first_real, *second_real); real != FolderRelation::apart) return real;

    // A bind mount shows one folder under two real paths; only device and inode tell.
    const auto first_id = folder_id(*first_real);
    const auto second_id = folder_id(*second_real);
    if (first_id && second_id && *first_id == *second_id) return FolderRelation::same;
    if (first_id && has_ancestor(*second_real, *first_id)) return FolderRelation::second_inside_first;
    if (second_id && has_ancestor(*first_real, *second_id)) return FolderRelation::first_inside_second;
    return FolderRelation::apart;
}

FolderRelation data_relation(const std::string& data_dir, const std::string& target) {
    if (auto relation = folder_relation(data_dir, target); relation != FolderRelation::apart) return relation;
    // A data folder may be a link to a folder elsewhere; the move copies what it leads to.
    for (const auto& entry : kDataEntries) {
        const std::string path = join_path(data_dir, entry.name);
        if (!folder_id(path)) continue;
        switch (folder_relation(path, target)) {
            case FolderRelation::apart: break;
            case FolderRelation::first_inside_second: return FolderRelation::first_inside_second;
            default: return FolderRelation::second_inside_first;
        }
    }
    return FolderRelation::apart;
}
}  // namespace quillharbor
