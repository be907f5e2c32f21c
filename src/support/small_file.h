#pragma once
// The one reader of the small files the core takes in whole (location documents, settings
// stores, the vault's salt and snapshot, log files, backups). Whatever lies at such a name
// may be hostile: a FIFO (opened without blocking, so it never holds the caller), a device or
// a folder (refused unless it is a regular file), a huge file or one that grows while it is
// read (refused beyond the caller's size limit, without reading further). Each caller turns
// the failure into its own text.
#include <cstdint>
#include <string>

namespace quillharbor {

struct SmallFile {
    enum class Failure {
        none,
        cannot_open,  // open or fstat failed (`error`); a NUL in the path is EINVAL
        not_regular,  // `error` is EISDIR for a folder, 0 for anything else
        too_large,    // larger than the limit when opened, or grew beyond it
        cannot_read,  // a read failed (`error`)
    };
    Failure failure = Failure::none;
    int error = 0;
    std::string bytes;

    bool ok() const { return failure == Failure::none; }
};

enum class Links {
    follow,
    refuse,  // a link at the name is not opened (ELOOP)
};

SmallFile read_small_file(const std::string& path, std::uint64_t max_bytes, Links links = Links::follow);

}  // namespace quillharbor
