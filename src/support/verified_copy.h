#pragma once
// Copying files and folders with every copy checked against its source: the data-folder move
// uses it, and backups and restore points will too.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "support/result.h"

namespace quillharbor {

// Byte count and SHA-256 of a file's whole content.
struct FileDigest {
    std::uint64_t bytes = 0;
    std::array<unsigned char, 32> sha256{};
    bool operator==(const FileDigest&) const = default;
};

Result<FileDigest> file_digest(const std::string& path);

// Copies a file or a whole folder (links followed) and checks every copied file against its
// source by size and SHA-256. Each file reaches its final name only once it is complete and
// on disk, so an existing copy is replaced whole or not at all.
Result<void> copy_tree_verified(const std::string& source, const std::string& destination);

class TreeCopier;

// Several verified copies into one destination root, made to last together: nothing is
// flushed until finish(), and the copies keep scratch names until then; finish() flushes the
// file systems that hold them, gives them their names and flushes every folder that got an
// entry. Scratch files of copies never finished go with the object.
class VerifiedCopy {
public:
    explicit VerifiedCopy(const std::string& root);
    ~VerifiedCopy();
    VerifiedCopy(const VerifiedCopy&) = delete;
    VerifiedCopy& operator=(const VerifiedCopy&) = delete;

    // Creates the root with its missing parents.
    Result<void> make_root();
    Result<void> copy(const std::string& source, const std::string& destination);
    Result<void> finish();

private:
    std::string root_;
    std::unique_ptr<TreeCopier> copier_;
};

}  // namespace quillharbor
