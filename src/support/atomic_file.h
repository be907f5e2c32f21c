#pragma once
// Whole-file writes that never leave a half-written document behind: the bytes go to a
// sibling, which is flushed to disk and then renamed over the target; the folder is flushed
// last so that the rename itself survives a power cut.
#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "support/result.h"

namespace quillharbor {

// Text put before the system's error for each step that can fail.
struct AtomicWriteMessages {
    std::string write;        // creating, writing or flushing the sibling
    std::string replace;      // renaming the sibling over the target
    std::string sync_folder;  // flushing the folder after the rename
};

// Writes through a uniquely named hidden sibling, removed again on failure. Failure texts
// are the bare system error.
Result<void> write_file_atomic(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// How a file the user chose is made when nothing is at its place yet.
enum class NewFileMode {
    private_to_user,  // 0600: backups, diagnostic logs
    shared,           // 0666 less the umask, as any program makes a document
};

// The path a save at `path` replaces: links (chains too) followed to the file they name, a
// dangling link to the name it points at. Fails with the system's text (ELOOP for a cycle).
Result<std::string> resolve_save_target(const std::string& path);

// Saves a file the user chose, atomically: a sibling of the resolved target, in the target's
// own folder, is written, flushed and renamed over it, and that folder flushed. A link at
// `path` therefore stays a link and its target gets the bytes; an existing file keeps its
// permission bits, a new one gets `new_mode`. Hard links to the old file keep the old bytes:
// a rename makes a new file. Failure texts are the bare system error.
Result<void> save_file_atomic(const std::string& path, std::string_view bytes, NewFileMode new_mode);

// Writes through the sibling the caller names (an earlier leftover of that name is replaced)
// and reports each step's failure with its own text. On failure the sibling stays; the next
// attempt replaces it.
Result<void> write_file_atomic_via(const std::string& path, const std::string& sibling,
                                   std::string_view bytes, const AtomicWriteMessages& messages,
                                   mode_t mode = 0600);

// The small files the core reads (location documents, settings stores) are tens of bytes;
// whatever lies at their names may be hostile: a FIFO, a link to a device, a huge file.
inline constexpr std::size_t kLocationDocumentLimit = 64u * 1024u;

// The failure text of a name that is not a regular file.
inline constexpr std::string_view kNotRegularFile = "不是普通文件";

// The whole content of a small regular file: opened without blocking (a FIFO never holds
// the caller), refused unless it is a regular file, and refused when it holds more than
// `max_bytes`. The failure text is the system's error, kNotRegularFile, or the size refusal.
Result<std::string> read_file(const std::string& path, std::size_t max_bytes = kLocationDocumentLimit);

}  // namespace quillharbor
