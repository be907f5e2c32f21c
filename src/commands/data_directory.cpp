#include "commands/data_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include <gio/gio.h>

// The core's module of the same name, not this file's header.
#include "../data_directory.h"
#include "database.h"
#include "services/opener.h"
#include "support/os_error.h"
#include "support/paths.h"

namespace quillharbor::commands {

using services::Json;
using services::Outcome;

namespace {

constexpr const char* kWriteTestName = ".quillharbor-write-test";

// `walking` holds the folders the walk is inside: a link back to one of them would make the
// walk endless, while a folder reached again through another link is counted again, as every
// reader following links sees it.
std::uint64_t size_below(const std::string& path, std::vector<std::pair<dev_t, ino_t>>& walking) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
    if (!S_ISDIR(st.st_mode)) return 0;
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (std::find(walking.begin(), walking.end(), id) != walking.end()) return 0;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return 0;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);  // before descending, so a deep tree does not hold a descriptor per level
    walking.push_back(id);
    std::uint64_t total = 0;
    for (const auto& name : names) total += size_below(join_path(path, name), walking);
    walking.pop_back();
    return total;
}

bool exists_following(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Empty when the folder lists nothing; otherwise the failure that answers the command.
std::string emptiness_failure(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return "无法检查所选目录：" + os_error_text(errno);
    bool empty = true;
    while (true) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) empty = false;  // an error for the first entry counts as content
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        empty = false;
        break;
    }
    ::closedir(dir);
    return empty ? std::string() : "目标数据文件夹不是空的，请选择其他上级目录";
}

// Empty when the folder takes a file and lets it go again.
std::string write_test_failure(const std::string& folder) {
    const std::string probe = join_path(folder, kWriteTestName);
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return "所选目录不可写：" + os_error_text(errno);
    int err = 0;
    const char* bytes = "ok";
    std::size_t left = 2;
    while (left > 0) {
        ssize_t n = ::write(fd, bytes, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    if (err != 0) return "所选目录不可写：" + os_error_text(err);
    if (::unlink(probe.c_str()) != 0) return "无法完成目录写入检查：" + os_error_text(errno);
    return {};
}

// As the data card shows sizes: whole kilobytes (at least 1) below a mebibyte, then
// megabytes with one decimal.
std::string format_size(std::uint64_t bytes) {
    constexpr std::uint64_t kKib = 1024, kMib = 1024 * 1024;
    if (bytes < kMib) return std::to_string(std::max<std::uint64_t>(1, (bytes + kKib / 2) / kKib)) + " KB";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / static_cast<double>(kMib));
    return text;
}

}  // namespace

std::uint64_t directory_size(const std::string& path) {
    std::vector<std::pair<dev_t, ino_t>> walking;
    return size_below(path, walking);
}

Outcome get_data_directory(const DataDirectoryState& state) {
    Json status = Json::object();
    status["path"] = state.current_dir;
    status["databaseUrl"] = database_url(state.current_dir);
    status["defaultPath"] = state.default_dir;
    status["isCustom"] = !same_path(state.current_dir, state.default_dir);
    status["totalBytes"] = directory_size(state.current_dir);
    status["moveFailure"] = state.move_failure.empty() ? Json(nullptr) : Json(state.move_failure);
    return Outcome::success(std::move(status));
}

Outcome open_data_directory(const DataDirectoryState& state) {
    GFile* folder = g_file_new_for_path(state.current_dir.c_str());
    char* uri = g_file_get_uri(folder);
    std::string error = services::open_uri_with_desktop(uri);
    g_free(uri);
    g_object_unref(folder);
    if (!error.empty()) return Outcome::failure("无法打开数据目录：" + error);
    return Outcome::success();
}

Outcome schedule_data_directory_change(const DataDirectoryState& state, const std::string& path) {
    if (!is_absolute_path(path)) return Outcome::failure("请选择完整的磁盘目录");

    // Judged by spelling first, then through links and mounts: a folder reached another way
    // is still the same folder, and a move into the data itself could never finish.
    switch (data_relation(state.current_dir, path)) {
        case FolderRelation::apart: break;
        case FolderRelation::same: return Outcome::failure("所选位置就是当前数据目录");
        default: return Outcome::failure("新旧数据目录不能互相包含，请选择其他文件夹");
    }

    if (auto made = create_directories(path); !made) return Outcome::failure("无法创建所选目录：" + made.error());

    // The default folder always holds the location documents; only data entries count there.
    if (!same_path(path, state.default_dir)) {
        if (auto failure = emptiness_failure(path); !failure.empty()) return Outcome::failure(failure);
    }
    for (const auto& entry : kDataEntries) {
        if (exists_following(join_path(path, entry.name))) {
            return Outcome::failure("所选目录中已有栖羽台数据，请选择一个空位置");
        }
    }
    if (auto failure = write_test_failure(path); !failure.empty()) return Outcome::failure(failure);

    // The move copies the data whole; on a disk without room for it, it could never finish.
    std::uint64_t needed = 0;
    for (const auto& entry : kDataEntries) needed += directory_size(join_path(state.current_dir, entry.name));
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) == 0) {
        const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
        if (free < needed) {
            return Outcome::failure("所选目录空间不足：需要 " + format_size(needed) + "，可用 " + format_size(free));
        }
    }

    if (auto written = write_location_record(pending_document_path(state.default_dir), path); !written) {
        return Outcome::failure(written.error());
    }
    return Outcome::success(path);
}

void register_data_directory_commands(CommandRegistry& registry) {
    registry.add_own("get_data_directory", {}, [](const Args&, CommandContext& context) {
        return get_data_directory(context.data);
    });
    registry.add_own("open_data_directory", {}, [](const Args&, CommandContext& context) {
        return open_data_directory(context.data);
    });
    registry.add_own("schedule_data_directory_change", {{"path", ArgType::string}},
                     [](const Args& args, CommandContext& context) {
                         return schedule_data_directory_change(context.data, *args.text("path"));
                     });
}

}  // namespace quillharbor::commands
