#include "data_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "support/atomic_file.h"
#include "support/os_error.h"
#include "support/paths.h"
#include "support/utf8.h"

namespace quillharbor {

std::string base_directory(const EnvLookup& env) {
    if (auto appdata = absolute_env_path(env, "APPDATA")) return *appdata;
    if (auto data_home = absolute_env_path(env, "XDG_DATA_HOME")) return *data_home;
    if (auto home = absolute_env_path(env, "HOME")) return join_path(join_path(*home, ".local"), "share");
    return temp_directory(env);
}

std::string default_data_directory(const EnvLookup& env) {
    return join_path(base_directory(env), kDefaultDirName);
}

std::string location_document_path(const std::string& default_dir) {
    return join_path(default_dir, kLocationDocument);
}

std::string pending_document_path(const std::string& default_dir) {
    return join_path(default_dir, kPendingDocument);
}

namespace {

using Json = nlohmann::json;

// Accepts {"path": "<text>", ...any other keys...} or ["<text>"]. Returning false stops the
// parse, which makes the document unusable.
class LocationSax final : public nlohmann::json_sax<Json> {
public:
    std::optional<std::string> path;

    bool null() override { return value(nullptr); }
    bool boolean(bool) override { return value(nullptr); }
    bool number_integer(number_integer_t) override { return value(nullptr); }
    bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
    bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
    bool binary(binary_t&) override { return false; }
    bool string(string_t& text) override { return value(&text); }

    bool start_object(std::size_t) override {
        if (depth_ == 0) {
            top_ = Top::object;
        } else if (!value(nullptr)) {
            return false;
        }
        ++depth_;
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ == 1 && name == "path") {
            if (seen_path_) return false;
            seen_path_ = true;
            expect_path_ = true;
        }
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) {
            top_ = Top::array;
        } else if (!value(nullptr)) {
            return false;
        }
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return !(depth_ == 0 && top_ == Top::array && items_ != 1);
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    enum class Top { none, object, array };

    // A value (or the start of a container) at the current depth; `text` is set for strings.
    bool value(string_t* text) {
        if (depth_ == 0) return false;  // a bare value is no record
        if (depth_ != 1) return true;   // inside a skipped value
        if (top_ == Top::object) {
            if (!expect_path_) return true;
            expect_path_ = false;
            if (!text) return false;
            path = std::move(*text);
            return true;
        }
        if (++items_ > 1 || !text) return false;
        path = std::move(*text);
        return true;
    }

    Top top_ = Top::none;
    int depth_ = 0;
    int items_ = 0;
    bool seen_path_ = false;
    bool expect_path_ = false;
};

// JSON string with only what must be escaped escaped; every other character, Chinese folder
// names included, stays as written.
std::string json_string(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::optional<std::string> read_location_record(const std::string& document) {
    auto text = read_file(document);
    if (!text.ok() || !is_valid_utf8(*text)) return std::nullopt;
    // The JSON reader would quietly skip a byte-order mark; a location document never has one.
    if (text->starts_with("\xEF\xBB\xBF")) return std::nullopt;

    LocationSax sax;
    bool parsed = Json::sax_parse(*text, &sax, nlohmann::detail::input_format_t::json, true);
    if (!parsed || !sax.path || !is_absolute_path(*sax.path)) return std::nullopt;
    return sax.path;
}

std::string location_sibling_path(const std::string& document) {
    std::string name = file_name(document);
    std::size_t dot = name.rfind('.');
    std::string sibling_name = (dot == std::string::npos || dot == 0) ? name + ".writing"
                                                                      : name.substr(0, dot) + ".writing";
    return join_path(parent_path(document), sibling_name);
}

Result<void> write_location_record(const std::string& document, const std::string& folder) {
    if (!is_absolute_path(folder)) return fail("无法保存数据位置配置：数据位置必须是绝对路径");
    if (!is_valid_utf8(folder)) return fail("无法保存数据位置配置：数据位置不是有效的 UTF-8 路径");

    std::string text = "{\"path\":" + json_string(folder) + "}";
    // Renamed over the old document rather than deleting it first: there is never a moment
    // without a document, so a crash cannot make the active folder fall back to the default.
    static const AtomicWriteMessages kMessages{
        "无法保存数据位置配置：",
        "无法启用新的数据位置：",
        "无法更新数据位置配置：",
    };
    return write_file_atomic_via(document, location_sibling_path(document), text, kMessages);
}

namespace {

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    auto operator<=>(const FileId&) const = default;
};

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

    std::set<std::string>& to_sync() { return to_sync_; }

    Result<void> copy(const std::string& source, const std::string& destination) {
        auto st = stat_following(source);
        if (st && S_ISDIR(st->st_mode)) return copy_folder(source, destination, *st);
        return copy_file(source, destination, {});
    }

    // Flushes every folder that got an entry, so the copies survive a power cut before the
    // location document names them.
    Result<void> sync_all() {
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
        ::chmod(destination.c_str(), st.st_mode & 07777);
        return {};
    }

    // The copy is written under a scratch name beside the destination and renamed over it
    // once it is complete, flushed and verified. The scratch name depends only on the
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
        int err = pump(in, out, buffer_);
        ::close(in);
        if (err == 0 && ::fchmod(out, st.st_mode & 07777) != 0) err = errno;
        if (err == 0 && ::fsync(out) != 0) err = errno;
        if (::close(out) != 0 && err == 0 && errno != EINTR) err = errno;
        if (err != 0) {
            ::unlink(scratch.c_str());
            return fail(failed + os_error_text(err));
        }

        auto verified = verify(source, scratch, destination);
        if (verified) {
            if (::rename(scratch.c_str(), destination.c_str()) == 0) {
                to_sync_.insert(parent);
                return {};
            }
            verified = fail(failed + os_error_text(errno));
        }
        ::unlink(scratch.c_str());
        return verified;
    }

    static Result<void> verify(const std::string& source, const std::string& scratch, const std::string& destination) {
        auto original = digest_of(source, source);
        if (!original) return fail(original.error());
        auto copied = digest_of(scratch, destination);
        if (!copied) return fail(copied.error());
        if (!(*original == *copied)) return fail("迁移后校验失败：" + source);
        return {};
    }

    // 0 or the errno of the failed read or write.
    static int pump(int in, int out, std::vector<char>& buffer) {
        if (buffer.empty()) buffer.resize(kCopyPiece);
        while (true) {
            ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (n == 0) return 0;
            const char* data = buffer.data();
            std::size_t left = static_cast<std::size_t>(n);
            while (left > 0) {
                ssize_t written = ::write(out, data, left);
                if (written < 0) {
                    if (errno == EINTR) continue;
                    return errno;
                }
                data += written;
                left -= static_cast<std::size_t>(written);
            }
        }
    }

    std::string root_real_;
    std::set<FileId> holding_root_;  // the root and the folders above it
    std::set<FileId> on_walk_;       // the source folders the walk is inside
    std::set<std::string> to_sync_;
    std::vector<char> buffer_;  // one for the whole walk: fresh large buffers cost page faults per file
};

int remove_one(const char* path, const struct stat*, int, struct FTW*) {
    (void)::remove(path);  // failures of the clean-up are ignored
    return 0;
}

// Deletes an old data entry. A link is removed itself, never what it leads to, and the
// walk does not follow links inside a folder either. An entry that is the very object now
// in the new folder is left alone.
void remove_old_entry(const std::string& old_entry, const std::string& new_entry) {
    auto old_st = stat_following(old_entry);
    auto new_st = stat_following(new_entry);
    if (old_st && new_st && id_of(*old_st) == id_of(*new_st)) return;
    struct stat st {};
    if (::lstat(old_entry.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        ::nftw(old_entry.c_str(), &remove_one, 16, FTW_DEPTH | FTW_PHYS);
    } else {
        ::unlink(old_entry.c_str());
    }
}

}  // namespace

Result<FileDigest> file_digest(const std::string& path) { return digest_of(path, path); }

Result<void> copy_tree_verified(const std::string& source, const std::string& destination) {
    TreeCopier copier(destination);
    if (auto copied = copier.copy(source, destination); !copied) return copied;
    return copier.sync_all();
}

Result<std::string> carry_out_pending_move(const std::string& old_dir, const std::string& new_dir,
                                           const std::string& default_dir) {
    // The pending document was checked when it was written, but links may have changed
    // since; copying into the data itself would never end or would copy files onto
    // themselves.
    switch (data_relation(old_dir, new_dir)) {
        case FolderRelation::apart: break;
        case FolderRelation::same: return fail("无法迁移 " + old_dir + "：新数据目录与当前数据目录是同一个文件夹");
        default: return fail("无法迁移 " + old_dir + "：新旧数据目录不能互相包含");
    }

    TreeCopier copier(new_dir);
    if (auto made = create_noting(new_dir, copier.to_sync()); !made) {
        return fail("无法创建新数据目录：" + made.error());
    }
    for (const auto& entry : kDataEntries) {
        const std::string source = join_path(old_dir, entry.name);
        if (!exists_following(source)) continue;
        if (auto copied = copier.copy(source, join_path(new_dir, entry.name)); !copied) return fail(copied.error());
    }
    if (auto synced = copier.sync_all(); !synced) return fail(synced.error());

    if (auto switched = write_location_record(location_document_path(default_dir), new_dir); !switched) {
        return fail(switched.error());
    }

    for (const auto& entry : kDataEntries) {
        remove_old_entry(join_path(old_dir, entry.name), join_path(new_dir, entry.name));
    }
    ::unlink(pending_document_path(default_dir).c_str());
    return new_dir;
}

Result<DataDirectoryState> prepare_data_directory(const EnvLookup& env) {
    const std::string default_dir = default_data_directory(env);
    if (auto made = create_directories(default_dir); !made) {
        return fail("无法创建默认数据目录：" + made.error());
    }

    std::string active = read_location_record(location_document_path(default_dir)).value_or(default_dir);

    const std::string pending_document = pending_document_path(default_dir);
    if (auto pending = read_location_record(pending_document)) {
        if (same_path(*pending, active)) {
            ::unlink(pending_document.c_str());  // nothing to move; a failure only repeats this next time
            active = *pending;
        } else {
            auto moved = carry_out_pending_move(active, *pending, default_dir);
            if (!moved) return fail(moved.error());
            active = std::move(*moved);
        }
    }

    if (auto made = create_directories(active); !made) {
        return fail("无法打开数据目录：" + made.error());
    }
    return DataDirectoryState{active, default_dir};
}

Result<DataDirectoryState> prepare_data_directory() {
    return prepare_data_directory(process_environment());
}

}  // namespace quillharbor
