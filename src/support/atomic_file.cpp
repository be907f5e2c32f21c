#include "support/atomic_file.h"

#include <sodium.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "support/os_error.h"
#include "support/paths.h"
#include "support/small_file.h"

namespace quillharbor {
namespace {

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Writes everything and flushes it to disk; 0 or the errno of the failed call. The
// descriptor is closed in every case.
int write_all_and_sync(int fd, std::string_view bytes) {
    int err = 0;
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    return err;
}

int sync_folder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    // Some file systems cannot flush a folder at all; the rename has happened and nothing
    // more can be done there, so that is not a failure of the write.
    if (err == EINVAL) err = 0;
    return err;
}

}  // namespace

Result<void> write_file_atomic_via(const std::string& path, const std::string& sibling,
                                   std::string_view bytes, const AtomicWriteMessages& messages,
                                   mode_t mode) {
    if (has_nul(path) || has_nul(sibling)) return fail(messages.write + os_error_text(EINVAL));

    // A leftover sibling of any kind (even a link) is cleared first, so the exclusive create
    // below always makes a fresh private file of our own.
    if (::unlink(sibling.c_str()) != 0 && errno != ENOENT) {
        return fail(messages.write + os_error_text(errno));
    }
    int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return fail(messages.write + os_error_text(errno));
    ::fchmod(fd, mode);  // the umask may have taken bits away that the caller asked for
    if (int err = write_all_and_sync(fd, bytes)) return fail(messages.write + os_error_text(err));

    if (::rename(sibling.c_str(), path.c_str()) != 0) {
        return fail(messages.replace + os_error_text(errno));
    }
    if (int err = sync_folder(parent_path(path))) return fail(messages.sync_folder + os_error_text(err));
    return {};
}

Result<void> write_file_atomic(const std::string& path, std::string_view bytes, mode_t mode) {
    if (has_nul(path)) return fail(os_error_text(EINVAL));
    std::string folder = parent_path(path);
    std::string name = file_name(path);
    std::string sibling = join_path(folder, "." + name + ".XXXXXX");

    int fd = ::mkostemp(sibling.data(), O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    ::fchmod(fd, mode);
    if (int err = write_all_and_sync(fd, bytes)) {
        ::unlink(sibling.c_str());
        return fail(os_error_text(err));
    }
    if (::rename(sibling.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(sibling.c_str());
        return fail(os_error_text(err));
    }
    if (int err = sync_folder(folder)) return fail(os_error_text(err));
    return {};
}

Result<std::string> resolve_save_target(const std::string& path) {
    if (has_nul(path)) return fail(os_error_text(EINVAL));
    std::string current = path;
    // As many links as the system itself follows before it calls the path a loop.
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) return current;  // a new file, or the name a dangling link points at
            return fail(os_error_text(errno));
        }
        if (!S_ISLNK(st.st_mode)) return current;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0) return fail(os_error_text(errno));
        if (static_cast<std::size_t>(n) >= target.size()) return fail(os_error_text(ENAMETOOLONG));
        target.resize(static_cast<std::size_t>(n));
        current = target.front() == '/' ? target : join_path(parent_path(current), target);
    }
    return fail(os_error_text(ELOOP));
}

Result<void> save_file_atomic(const std::string& path, std::string_view bytes, NewFileMode new_mode) {
    auto target = resolve_save_target(path);
    if (!target) return fail(target.error());
    const std::string folder = parent_path(*target);
    const std::string name = file_name(*target);

    std::optional<mode_t> kept;
    struct stat st {};
    if (::stat(target->c_str(), &st) == 0 && S_ISREG(st.st_mode)) kept = st.st_mode & 07777;

    // Created with 0666 and no fchmod for a new shared file, so the umask applies as it does
    // for any program's documents; reading the umask would change it for every thread.
    const mode_t create_mode = new_mode == NewFileMode::shared && !kept ? 0666 : 0600;
    int fd = -1;
    std::string sibling;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        std::uint8_t random[6];
        randombytes_buf(random, sizeof random);
        char hex[sizeof random * 2 + 1];
        sodium_bin2hex(hex, sizeof hex, random, sizeof random);
        sibling = join_path(folder, "." + name + "." + hex);
        fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, create_mode);
        if (fd < 0 && errno != EEXIST) return fail(os_error_text(errno));
    }
    if (fd < 0) return fail(os_error_text(EEXIST));
    if (kept) {
        ::fchmod(fd, *kept);
    } else if (new_mode == NewFileMode::private_to_user) {
        ::fchmod(fd, 0600);
    }
    if (int err = write_all_and_sync(fd, bytes)) {
        ::unlink(sibling.c_str());
        return fail(os_error_text(err));
    }
    if (::rename(sibling.c_str(), target->c_str()) != 0) {
        const int err = errno;
        ::unlink(sibling.c_str());
        return fail(os_error_text(err));
    }
    if (int err = sync_folder(folder)) return fail(os_error_text(err));
    return {};
}

Result<std::string> read_file(const std::string& path, std::size_t max_bytes) {
    SmallFile file = read_small_file(path, max_bytes);
    switch (file.failure) {
        case SmallFile::Failure::none: return std::move(file.bytes);
        case SmallFile::Failure::not_regular: return fail(std::string(kNotRegularFile));
        case SmallFile::Failure::too_large: return fail("文件过大（超过 " + std::to_string(max_bytes) + " 字节）");
        case SmallFile::Failure::cannot_open:
        case SmallFile::Failure::cannot_read: break;
    }
    return fail(os_error_text(file.error));
}

}  // namespace quillharbor
