#include "support/verified_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <openssl/evp.h>

#include "support/atomic_file.h"
#include "support/file_identity.h"
#include "support/os_error.h"
#include "support/paths.h"

namespace quillharbor {

namespace {

constexpr std::size_t kDigestPiece = 65536;
constexpr std::size_t kCopyPiece = 1 << 20;

const std::string kNotRegular = "不是普通文件";

// Reads `open_path` to its end; messages name `shown_path`.
Result<FileDigest> digest_of(const std::string& open_path, const std::string& shown_path) {
    const std::string failed = "无法校验 " + shown_path + "：";
    if (open_path.find('\0') != std::string::npos) return fail(failed + os_error_text(EINVAL));
    // Devices and FIFOs are refused before they are opened, since opening some of them
    // blocks or acts; non-blocking covers one put in place between the two calls.
    struct stat st {};
    if (::stat(open_path.c_str(), &st) != 0) return fail(failed + os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return fail(failed + kNotRegular);
    int fd = ::open(open_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail(failed + os_error_text(errno));
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return fail(failed + os_error_text(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(failed + kNotRegular);
    }

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        ::close(fd);
        return fail(failed + "SHA-256 不可用");
    }
    FileDigest digest;
    std::vector<unsigned char> buffer(kDigestPiece);
    while (true) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return fail(failed + os_error_text(err));
        }
        if (n == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n));
        digest.bytes += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.sha256.data(), &length);
    return digest;
}

int sync_folder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err == EINVAL ? 0 : err;  // some file systems cannot flush a folder
}

// Creates the folder with its missing parents and notes what has to be flushed for the new
// entries to last: each created folder and the folder that holds it. A folder that is there
// already may come from an attempt that ended before it flushed anything, so it counts too.
Result<void> create_noting(const std::string& path, std::set<std::string>& to_sync) {
    std::vector<std::string> made_here{path};
    for (std::string folder = path; !exists_following(folder); folder = parent_path(folder)) {
        made_here.push_back(folder);
        if (folder == "/" || folder == ".") break;
    }
    if (auto made = create_directories(path); !made) return made;
    for (const auto& folder : made_here) {
        to_sync.insert(folder);
        to_sync.insert(parent_path(folder));
    }
    return {};
}

}  // namespace

// Copies trees into one destination root. The walk follows links like the data's readers
// do, so it watches for the ways that could make it endless or make it copy onto itself: a
// link back to a folder it is inside, and a source folder that holds the root or lies in it.
class TreeCopier {
public:
    explicit TreeCopier(const std::string& root) {
        root_real_ = future_real_path(root).value_or(root);
        for (std::string folder = root_real_;; folder = parent_path(folder)) {
            if (auto id = folder_id(folder)) holding_root_.insert(*id);
            if (folder == "/" || folder == ".") break;
        }
    }

    // Copies whose final names were never given (a walk that failed) leave nothing behind.
    ~TreeCopier() {
        for (const auto& pending : pending_) ::unlink(pending.scratch.c_str());
    }

    std::set<std::string>& to_sync() { return to_sync_; }

    Result<void> copy(const std::string& source, const std::string& destination) {
        auto st = stat_following(source);
        if (st && S_ISDIR(st->st_mode)) return copy_folder(source, destination, *st);
        return copy_file(source, destination, {});
    }

    // Makes every copy last, then gives the copies their names. One flush of each file system
    // that holds copies replaces a flush per file; the names are given only after it, so that
    // a copy replaces an existing file whole or not at all. The folders are flushed last, so
    // the names survive a power cut before the location document names them.
    Result<void> sync_all() {
        for (const auto& [device, folder] : file_systems_) {
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return fail("无法创建 " + folder + "：" + os_error_text(errno));
            const int err = ::syncfs(fd) == 0 ? 0 : errno;
            ::close(fd);
            if (err != 0) return fail("无法创建 " + folder + "：" + os_error_text(err));
        }
        std::size_t renamed = 0;
        std::optional<std::string> failure;
        for (; renamed < pending_.size(); ++renamed) {
            const Pending& next = pending_[renamed];
            if (::rename(next.scratch.c_str(), next.destination.c_str()) != 0) {
                failure = "无法迁移 " + next.source + "：" + os_error_text(errno);
                break;
            }
            to_sync_.insert(parent_path(next.destination));
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(renamed));
        if (failure) return fail(*failure);
        // Read-only folders get their mode once nothing more is put into them, inner ones first.
        for (const auto& [folder, mode] : folder_modes_) ::chmod(folder.c_str(), mode);
        folder_modes_.clear();
        for (const auto& folder : to_sync_) {
            if (int err = sync_folder(folder)) return fail("无法创建 " + folder + "：" + os_error_text(err));
        }
        return {};
    }

private:
    Result<void> copy_folder(const std::string& source, const std::string& destination, const struct stat& st) {
        const FileId id = id_of(st);
        if (on_walk_.contains(id)) return fail("无法读取 " + source + "：" + os_error_text(ELOOP));
        auto real = real_path(source);
        if (holding_root_.contains(id) || (real && path_starts_with(*real, root_real_))) {
            return fail("无法迁移 " + source + "：新旧数据目录不能互相包含");
        }

        if (auto made = create_noting(destination, to_sync_); !made) {
            return fail("无法创建 " + destination + "：" + made.error());
        }
        // A folder left read-only by an earlier attempt would refuse the copies.
        ::chmod(destination.c_str(), 0700);

        std::vector<std::string> names;
        DIR* dir = ::opendir(source.c_str());
        if (dir == nullptr) return fail("无法读取 " + source + "：" + os_error_text(errno));
        while (true) {
            errno = 0;
            dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                if (errno != 0) {
                    int err = errno;
                    ::closedir(dir);
                    return fail("无法读取数据目录：" + os_error_text(err));
                }
                break;
            }
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(std::move(name));
        }
        ::closedir(dir);

        const std::set<std::string> listed(names.begin(), names.end());
        on_walk_.insert(id);
        for (const auto& name : names) {
            const std::string from = join_path(source, name);
            const std::string to = join_path(destination, name);
            auto child = stat_following(from);
            auto copied = child && S_ISDIR(child->st_mode) ? copy_folder(from, to, *child)
                                                           : copy_file(from, to, listed);
            if (!copied) {
                on_walk_.erase(id);
                return copied;
            }
        }
        on_walk_.erase(id);
        folder_modes_.emplace_back(destination, st.st_mode & 07777);
        return {};
    }

    // The copy is written under a scratch name beside the destination and renamed over it
    // once it is verified and, in sync_all, on disk. The scratch name depends only on the
    // file's name, so an attempt cut short leaves nothing that the next attempt does not
    // reuse; `listed` keeps it clear of the names being copied.
    Result<void> copy_file(const std::string& source, const std::string& destination,
                           const std::set<std::string>& listed) {
        const std::string parent = parent_path(destination);
        if (auto made = create_noting(parent, to_sync_); !made) {
            return fail("无法创建 " + parent + "：" + made.error());
        }
        const std::string failed = "无法迁移 " + source + "：";
        if (source.find('\0') != std::string::npos) return fail(failed + os_error_text(EINVAL));

        // Devices, FIFOs and sockets are no data; opening some of them would block or act.
        struct stat st {};
        if (::stat(source.c_str(), &st) != 0) return fail(failed + os_error_text(errno));
        if (!S_ISREG(st.st_mode)) return fail(failed + kNotRegular);
        int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (in < 0) return fail(failed + os_error_text(errno));
        if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(in);
            return fail(failed + kNotRegular);
        }

        std::string scratch_name = "." + file_name(destination) + ".quillharbor-copy";
        while (listed.contains(scratch_name)) scratch_name += "~";
        const std::string scratch = join_path(parent, scratch_name);
        if (::unlink(scratch.c_str()) != 0 && errno != ENOENT) {
            int err = errno;
            ::close(in);
            return fail(failed + os_error_text(err));
        }
        int out = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (out < 0) {
            int err = errno;
            ::close(in);
            return fail(failed + os_error_text(err));
        }
        FileDigest original;
        int err = pump(in, out, original);
        ::close(in);
        if (err == 0 && ::fchmod(out, st.st_mode & 07777) != 0) err = errno;
        // Writing starts now, so the one flush at the end has little left to wait for.
        if (err == 0) (void)::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
        if (err == 0) {
            struct stat written {};
            if (::fstat(out, &written) == 0) file_systems_.emplace(written.st_dev, parent);
        }
        if (::close(out) != 0 && err == 0 && errno != EINTR) err = errno;
        if (err != 0) {
            ::unlink(scratch.c_str());
            return fail(failed + os_error_text(err));
        }

        // The copy is read back and held against what was read of the source while copying.
        auto copied = digest_of(scratch, destination);
        if (!copied || !(*copied == original)) {
            ::unlink(scratch.c_str());
            return copied ? fail("迁移后校验失败：" + source) : fail(copied.error());
        }
        pending_.push_back(Pending{source, scratch, destination});
        return {};
    }

    // Copies `in` to `out` and hashes what was read of `in` on the way: 0 or the errno of the
    // failed read or write. The kernel copies where the file systems let it (a shared extent
    // on those that offer one); the source's bytes, then in the page cache, are hashed as
    // they were copied, so each file is read from disk once.
    int pump(int in, int out, FileDigest& digest) {
        if (buffer_.empty()) buffer_.resize(kCopyPiece);
        if (EVP_DigestInit_ex(hash_.get(), EVP_sha256(), nullptr) != 1) return ENOMEM;
        bool in_kernel = true;
        while (true) {
            std::size_t got = 0;
            if (in_kernel) {
                const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kCopyPiece, 0);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    // Not offered between these file systems: the plain copy does it all.
                    if (digest.bytes == 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP ||
                                              errno == EINVAL || errno == EBADF)) {
                        in_kernel = false;
                        continue;
                    }
                    return errno;
                }
                if (n == 0) break;
                got = static_cast<std::size_t>(n);
                if (int err = read_at(in, got, digest.bytes)) return err;
            } else {
                const ssize_t n = ::read(in, buffer_.data(), buffer_.size());
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return errno;
                }
                if (n == 0) break;
                got = static_cast<std::size_t>(n);
                if (int err = write_all(out, buffer_.data(), got)) return err;
            }
            EVP_DigestUpdate(hash_.get(), buffer_.data(), got);
            digest.bytes += got;
        }
        unsigned int length = 0;
        EVP_DigestFinal_ex(hash_.get(), digest.sha256.data(), &length);
        return 0;
    }

    // Reads `size` bytes of `in` at `offset` into the buffer.
    int read_at(int in, std::size_t size, std::uint64_t offset) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(in, buffer_.data() + done, size - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (n == 0) return EIO;  // the file shrank under the copy
            done += static_cast<std::size_t>(n);
        }
        return 0;
    }

    static int write_all(int out, const char* data, std::size_t left) {
        while (left > 0) {
            const ssize_t written = ::write(out, data, left);
            if (written < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        return 0;
    }

    struct Pending {
        std::string source;
        std::string scratch;
        std::string destination;
    };

    std::string root_real_;
    std::set<FileId> holding_root_;  // the root and the folders above it
    std::set<FileId> on_walk_;       // the source folders the walk is inside
    std::set<std::string> to_sync_;
    std::vector<Pending> pending_;                                  // verified copies still under scratch names
    std::vector<std::pair<std::string, mode_t>> folder_modes_;      // in the order the walk finished them
    std::map<dev_t, std::string> file_systems_;                     // a folder on each that holds copies
    std::vector<char> buffer_;  // one for the whole walk: fresh large buffers cost page faults per file
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash_{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Result<FileDigest> file_digest(const std::string& path) { return digest_of(path, path); }

Result<void> copy_tree_verified(const std::string& source, const std::string& destination) {
    TreeCopier copier(destination);
    if (auto copied = copier.copy(source, destination); !copied) return copied;
    return copier.sync_all();
}

VerifiedCopy::VerifiedCopy(const std::string& root) : root_(root), copier_(std::make_unique<TreeCopier>(root)) {}
VerifiedCopy::~VerifiedCopy() = default;

Result<void> VerifiedCopy::make_root() { return create_noting(root_, copier_->to_sync()); }
Result<void> VerifiedCopy::copy(const std::string& source, const std::string& destination) {
    return copier_->copy(source, destination);
}
Result<void> VerifiedCopy::finish() { return copier_->sync_all(); }

}  // namespace quillharbor
