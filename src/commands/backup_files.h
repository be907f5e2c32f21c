#pragma once
// The own commands that move backup text between the page and the disk. The core never
// parses or decrypts a backup; it guards paths, sizes and the restore-point folder.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/registry.h"
#include "services/service.h"

namespace quillharbor {
struct DataDirectoryState;
}

namespace quillharbor::commands {

// A backup read or a restore point written is never larger than this.
inline constexpr std::uint64_t kBackupSizeLimit = 52'428'800;
inline constexpr std::string_view kBackupExtension = "qhbbackup";
inline constexpr std::string_view kRestorePointFolder = "restore-points";
// The restore points kept after a new one is written, the new one among them.
inline constexpr std::size_t kRestorePointsKept = 3;

// Whether the final name of `path` ends in ".qhbbackup" exactly (case matters). A name whose
// only "." is its first character has no extension, so ".qhbbackup" alone does not qualify.
bool has_backup_extension(std::string_view path);

// The whole file as text.
services::Outcome read_backup_file(const std::string& path);

// Replaces the file at `path` with `content`, atomically and private to the user.
services::Outcome write_backup_file(const std::string& path, std::string_view content);

// Saves `content` as "恢复前-{seconds}.qhbbackup" in the active data directory's
// restore-point folder and prunes the folder to the newest three; answers the new path.
services::Outcome write_restore_point(const DataDirectoryState& state, std::string_view content,
                                      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Whether `name` is one the restore points are written under: "恢复前-", decimal seconds,
// ".qhbbackup".
bool is_restore_point_name(std::string_view name);

// Removes the restore point a failed restore just wrote (the data stayed, so it holds what is
// in force already, and would push out one that matters). Only a regular file directly inside
// the active data directory's restore-point folder with a restore point's name; anything else
// is refused.
services::Outcome remove_restore_point(const DataDirectoryState& state, const std::string& path);

// Declares the backup commands in the program's registry.
void register_backup_commands(CommandRegistry& registry);

}  // namespace quillharbor::commands
