#include "commands/backup_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

// The core's module, not the command file of the same name.
#include "../data_directory.h"
#include "support/atomic_file.h"
#include "support/file_extension.h"
#include "support/file_listing.h"
#include "support/os_error.h"
#include "support/paths.h"
#include "support/small_file.h"
#include "support/utf8.h"

namespace quillharbor::commands {

using services::Outcome;

namespace {

constexpr const char* kTooLargeToRead = "备份文件超过 50 MB，已拒绝读取";
constexpr const char* kNotUtf8 = "备份文件不是有效的 UTF-8 文本：";
constexpr const char* kCannotRead = "无法读取备份文件：";

bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace

bool has_backup_extension(std::string_view path) { return has_extension(path, kBackupExtension); }

Outcome read_backup_file(const std::string& path) {
    if (!has_backup_extension(path)) return Outcome::failure("请选择 .qhbbackup 备份文件");
    SmallFile file = read_small_file(path, kBackupSizeLimit);
    switch (file.failure) {
        case SmallFile::Failure::none: break;
        case SmallFile::Failure::cannot_open: return Outcome::failure(kCannotRead + os_error_text(file.error));
        case SmallFile::Failure::not_regular:
            if (file.error == EISDIR) return Outcome::failure(kNotUtf8 + os_error_text(EISDIR));
            return Outcome::failure(std::string(kCannotRead) + "所选路径不是普通文件");
        case SmallFile::Failure::too_large: return Outcome::failure(kTooLargeToRead);
        case SmallFile::Failure::cannot_read: return Outcome::failure(kNotUtf8 + os_error_text(file.error));
    }
    std::string text = std::move(file.bytes);
    if (!is_valid_utf8(text)) return Outcome::failure(std::string(kNotUtf8) + "文件含有无效的字节序列");
    return Outcome::success(std::move(text));
}

Outcome write_backup_file(const std::string& path, std::string_view content) {
    if (!has_backup_extension(path)) return Outcome::failure("备份文件扩展名必须是 .qhbbackup");
    // Such a file could be written but never read back by the restore.
    if (content.size() > kBackupSizeLimit) return Outcome::failure("备份内容超过 50 MB，无法保存为可恢复的备份文件");
    // An earlier backup at the path stays whole until the new one is completely on disk; a
    // backup kept elsewhere through a link is written where the link leads.
    if (auto written = save_file_atomic(path, content, NewFileMode::private_to_user); !written) {
        return Outcome::failure("无法写入备份文件：" + written.error());
    }
    return Outcome::success();
}

Outcome write_restore_point(const DataDirectoryState& state, std::string_view content,
                            std::chrono::system_clock::time_point now) {
    if (content.empty() || content.size() > kBackupSizeLimit) return Outcome::failure("恢复点内容为空或超过 50 MB");

    const std::string folder = join_path(state.current_dir, kRestorePointFolder);
    if (auto made = create_directories(folder, 0700); !made) {
        return Outcome::failure("无法创建恢复点目录：" + made.error());
    }

    const auto since_epoch = now.time_since_epoch();
    if (since_epoch.count() < 0) return Outcome::failure("second time provided was later than self");
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    const std::string name = "恢复前-" + std::to_string(seconds) + "." + std::string(kBackupExtension);
    const std::string path = join_path(folder, name);

    // Through a hidden sibling whose name has another extension, so a write cut short leaves
    // nothing that counts as a restore point.
    if (auto written = write_file_atomic(path, content, 0600); !written) {
        return Outcome::failure("无法保存恢复前快照：" + written.error());
    }

    auto listed = list_regular_files(folder);
    if (!listed) return Outcome::failure("无法整理恢复点：" + listed.error());
    // The file just written is kept whatever its time says: a clock set back, or files
    // sharing its time, must not make it the oldest.
    std::vector<ListedFile> others;
    for (auto& file : *listed) {
        if (file.name != name && has_backup_extension(file.name)) others.push_back(std::move(file));
    }
    sort_by_modified(others);
    const std::size_t keep_others = kRestorePointsKept - 1;
    for (std::size_t i = 0; i + keep_others < others.size(); ++i) {
        // A failed deletion is not the restore's concern; the next restore point tries again.
        (void)::unlink(join_path(folder, others[i].name).c_str());
    }
    return Outcome::success(to_valid_utf8(path));
}

bool is_restore_point_name(std::string_view name) {
    constexpr std::string_view kPrefix = "恢复前-";
    const std::string suffix = "." + std::string(kBackupExtension);
    if (!name.starts_with(kPrefix) || !name.ends_with(suffix)) return false;
    const std::string_view seconds = name.substr(kPrefix.size(), name.size() - kPrefix.size() - suffix.size());
    // A count of seconds since 1970 in decimal: never more digits than the largest fits.
    if (seconds.empty() || seconds.size() > 20) return false;
    return std::all_of(seconds.begin(), seconds.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Outcome remove_restore_point(const DataDirectoryState& state, const std::string& path) {
    const std::string folder = join_path(state.current_dir, kRestorePointFolder);
    const std::string name = file_name(path);
    if (has_nul(path) || !is_absolute_path(path) || !is_restore_point_name(name) ||
        !same_path(parent_path(path), folder)) {
        return Outcome::failure("只能删除恢复点目录中的恢复点");
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return Outcome::failure("无法删除恢复点：" + os_error_text(errno));
    struct stat st {};
    int err = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    if (err == 0 && !S_ISREG(st.st_mode)) {
        ::close(dir);
        return Outcome::failure("只能删除恢复点目录中的恢复点");
    }
    if (err == 0 && ::unlinkat(dir, name.c_str(), 0) != 0) err = errno;
    ::close(dir);
    if (err != 0) return Outcome::failure("无法删除恢复点：" + os_error_text(err));
    return Outcome::success();
}

void register_backup_commands(CommandRegistry& registry) {
    registry.add_own("read_backup_file", {{"path", ArgType::string}}, [](const Args& args, CommandContext&) {
        return read_backup_file(*args.text("path"));
    });
    registry.add_own("write_backup_file", {{"path", ArgType::string}, {"content", ArgType::string}},
                     [](const Args& args, CommandContext&) {
                         return write_backup_file(*args.text("path"), *args.text_view("content"));
                     });
    registry.add_own("write_restore_point", {{"content", ArgType::string}}, [](const Args& args, CommandContext& context) {
        return write_restore_point(context.data, *args.text_view("content"));
    });
    registry.add_own("remove_restore_point", {{"path", ArgType::string}}, [](const Args& args, CommandContext& context) {
        return remove_restore_point(context.data, *args.text("path"));
    });
}

}  // namespace quillharbor::commands
