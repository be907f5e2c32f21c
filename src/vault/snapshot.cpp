/*
 * Turns a SnapshotState (client names mapped to records of key and SecureBytes value) into a vault
 * file and back. It also reads and writes that file on disk. Saving serializes into
 * length-prefixed little-endian bytes, compresses them with LZ4, prefixes the vault magic and a
 * two-byte version, and age-encrypts the result using the key's bytes as the passphrase.
 * open_snapshot runs the same steps in reverse, checking the header before any key work. Saves go
 * to a randomly named sibling that is synced and renamed over the file, and
 * remove_stale_snapshot_siblings deletes siblings an interrupted save left behind.
 */
#include "vault/snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <lz4.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstring>

#include "support/os_error.h"
#include "support/paths.h"
#include "support/small_file.h"
#include "vault/age.h"

namespace quillharbor::vault {
namespace {

constexpr std::string_view kStateMagic = "QHVS\x01";

// Writes without bounds checks, so the buffer must be sized exactly beforehand, as serialize_state
// does.
class Writer {
public:
    explicit Writer(SecureBytes& out) : out_(out) {}
    void u32(std::uint32_t value) {
        // Little-endian: 0x01020304 is written as 04 03 02 01.
        for (int i = 0; i < 4; ++i) out_.data()[at_++] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    void bytes(const void* data, std::size_t size) {
        if (size != 0) std::memcpy(out_.data() + at_, data, size);
        at_ += size;
    }
    void text(std::string_view value) {
        u32(static_cast<std::uint32_t>(value.size()));
        bytes(value.data(), value.size());
    }

private:
    SecureBytes& out_;
    std::size_t at_ = 0;
};

// Every read checks the remaining length first; a false return ends parsing.
class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    bool u32(std::uint32_t& value) {
        // at_ never passes the end, so this subtraction cannot wrap.
        if (in_.size() - at_ < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) value |= std::uint32_t(std::uint8_t(in_[at_ + i])) << (8 * i);
        at_ += 4;
        return true;
    }
    bool text(std::string_view& value) {
        std::uint32_t size = 0;
        if (!u32(size) || in_.size() - at_ < size) return false;
        value = in_.substr(at_, size);
        at_ += size;
        return true;
    }
    bool skip(std::string_view expected) {
        if (in_.substr(at_, expected.size()) != expected) return false;
        at_ += expected.size();
        return true;
    }
    bool done() const { return at_ == in_.size(); }
    std::size_t left() const { return in_.size() - at_; }

private:
    std::string_view in_;
    std::size_t at_ = 0;
};

}  // namespace

SecureBytes serialize_state(const SnapshotState& state) {
    // The exact size: the magic, a client count, then per client a name text and a record count,
    // and per record two texts. Each text is a 4-byte length plus its bytes. One client "a" with
    // record "k" → "v" needs 4 + 9 + 10 = 23 bytes after the magic.
    std::size_t size = kStateMagic.size() + 4;
    for (const auto& [name, records] : state.clients) {
        size += 4 + name.size() + 4;
        for (const auto& [key, value] : records) size += 4 + key.size() + 4 + value.size();
    }
    // These bytes hold decrypted values, so they live in SecureBytes.
    SecureBytes out(size);
    Writer writer(out);
    writer.bytes(kStateMagic.data(), kStateMagic.size());
    writer.u32(static_cast<std::uint32_t>(state.clients.size()));
    for (const auto& [name, records] : state.clients) {
        writer.text(name);
        writer.u32(static_cast<std::uint32_t>(records.size()));
        for (const auto& [key, value] : records) {
            writer.text(key);
            writer.text(value.view());
        }
    }
    return out;
}

Result<SnapshotState> deserialize_state(std::string_view bytes) {
    const auto damaged = [] { return fail("the vault's content is damaged"); };
    Reader reader(bytes);
    SnapshotState state;
    std::uint32_t clients = 0;
    if (!reader.skip(kStateMagic) || !reader.u32(clients)) return damaged();
    for (std::uint32_t c = 0; c < clients; ++c) {
        std::string_view name;
        std::uint32_t records = 0;
        if (!reader.text(name) || !reader.u32(records)) return damaged();
        auto [client, fresh] = state.clients.try_emplace(std::string(name));
        if (!fresh) return damaged();
        for (std::uint32_t r = 0; r < records; ++r) {
            std::string_view key;
            std::string_view value;
            if (!reader.text(key) || !reader.text(value)) return damaged();
            if (!client->second.try_emplace(std::string(key), SecureBytes::copy_of(value)).second) return damaged();
        }
    }
    // Bytes left after the last record count as damage.
    if (!reader.done()) return damaged();
    return state;
}

Result<void> check_snapshot_file(std::string_view file, int work_factor) {
    if (file.size() < kMinSnapshotFileSize) return fail("the vault file is too short to be a vault");
    if (file.substr(0, kSnapshotMagic.size()) != kSnapshotMagic) return fail("the file is not a vault file");
    // The version sits in bytes 5 and 6, low byte first, and the age file begins at byte 7.
    const std::uint16_t version = std::uint16_t(std::uint8_t(file[5])) | std::uint16_t(std::uint8_t(file[6])) << 8;
    if (version != kSnapshotVersion) return fail("the vault file has an unsupported version " + std::to_string(version));
    // Header parsing only, with no key derivation, so a damaged file fails cheaply; `work_factor`
    // acts as the highest accepted factor.
    if (auto header = age::parse_scrypt_header(file.substr(7), work_factor); !header) {
        return fail("the vault file is damaged: " + header.error());
    }
    return {};
}

std::string seal_snapshot(const SnapshotState& state, const SecureBytes& key, int work_factor) {
    return seal_serialized(serialize_state(state), key, work_factor);
}

std::string seal_serialized(const SecureBytes& serialized, const SecureBytes& key, int work_factor) {
    // LZ4_compressBound is the worst-case output size, so compression cannot run out of room; the
    // shrink then wipes the unused tail.
    SecureBytes compressed(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(serialized.size()))));
    const int size = LZ4_compress_default(reinterpret_cast<const char*>(serialized.data()),
                                          reinterpret_cast<char*>(compressed.data()),
                                          static_cast<int>(serialized.size()), static_cast<int>(compressed.size()));
    compressed.shrink(static_cast<std::size_t>(size));
    std::string file(kSnapshotMagic);
    file.push_back(static_cast<char>(kSnapshotVersion & 0xff));
    file.push_back(static_cast<char>(kSnapshotVersion >> 8));
    // The key's bytes serve as the age passphrase.
    file += age::encrypt(key.bytes(), compressed.bytes(), work_factor);
    return file;
}

Result<SnapshotState> open_snapshot(std::string_view file, const SecureBytes& key, int work_factor) {
    if (auto checked = check_snapshot_file(file, work_factor); !checked) return fail(checked.error());
    auto compressed = age::decrypt(file.substr(7), key.bytes(), work_factor);
    if (!compressed) return fail("the vault cannot be opened with this key: " + compressed.error());
    // An LZ4 block grows at most 255-fold.
    const std::size_t capacity = std::min(kMaxSerializedSize, compressed->size() * 255 + 16);
    SecureBytes serialized(capacity);
    const int size = LZ4_decompress_safe(reinterpret_cast<const char*>(compressed->data()),
                                         reinterpret_cast<char*>(serialized.data()),
                                         static_cast<int>(compressed->size()), static_cast<int>(capacity));
    // Negative also when the output would need more than `capacity`.
    if (size < 0) return fail("the vault's content is damaged");
    serialized.shrink(static_cast<std::size_t>(size));
    return deserialize_state(serialized.view());
}

Result<std::optional<std::string>> read_snapshot_file(const std::string& path) {
    SmallFile file = read_small_file(path, kMaxSnapshotFileSize);
    switch (file.failure) {
        case SmallFile::Failure::none: return std::optional<std::string>(std::move(file.bytes));
        case SmallFile::Failure::not_regular: return fail("failed to read the vault file: it is not a regular file");
        case SmallFile::Failure::too_large: return fail("failed to read the vault file: it is too large to be a vault");
        case SmallFile::Failure::cannot_open:
            // Only a missing file is an empty result, so callers can tell "no vault yet" apart
            // from a read failure.
            if (file.error == ENOENT) return std::optional<std::string>();
            break;
        case SmallFile::Failure::cannot_read: break;
    }
    return fail("failed to read the vault file: " + os_error_text(file.error));
}

Result<void> write_snapshot_file(const std::string& path, std::string_view bytes) {
    const auto failure = [](int err) { return fail("failed to save the vault file: " + os_error_text(err)); };
    // An embedded NUL would make c_str() name a different path.
    if (path.find('\0') != std::string::npos) return failure(EINVAL);
    const std::string folder = parent_path(path);
    int fd = -1;
    std::string sibling;
    // Up to 8 random 16-hex-character names; O_EXCL insists on a new file and O_NOFOLLOW refuses a
    // link. Only EEXIST leads to another try.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        std::uint8_t random[8];
        randombytes_buf(random, sizeof random);
        char hex[sizeof random * 2 + 1];
        sodium_bin2hex(hex, sizeof hex, random, sizeof random);
        sibling = path + "." + hex;
        fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) return failure(errno);
    }
    if (fd < 0) return failure(EEXIST);
    ::fchmod(fd, 0600);
    int err = 0;
    std::size_t written = 0;
    // Retries after EINTR and continues after partial writes until every byte is written.
    while (written < bytes.size() && err == 0) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        else written += static_cast<std::size_t>(n);
    }
    // Synced before the rename, so the final name never points at unflushed data.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    // rename replaces the old vault in one step; until then the old file stays whole.
    if (err == 0 && ::rename(sibling.c_str(), path.c_str()) != 0) err = errno;
    // On any failure the sibling is removed and the existing vault is left untouched.
    if (err != 0) {
        ::unlink(sibling.c_str());
        return failure(err);
    }
    // Syncing the folder makes the rename itself durable; EINVAL, for folders that cannot be
    // synced, is ignored.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        if (::fsync(dir) != 0 && errno != EINVAL) err = errno;
        ::close(dir);
    }
    // The new file is already in place even when this error is reported.
    if (err != 0) return failure(err);
    return {};
}

// Matches only names of the form the save creates: the file name, a dot and 16 lowercase hex
// digits, as sodium_bin2hex writes them.
void remove_stale_snapshot_siblings(const std::string& path) {
    const std::string folder = parent_path(path);
    const std::string prefix = file_name(path) + ".";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.size() != prefix.size() + 16 || name.substr(0, prefix.size()) != prefix) continue;
        bool hex = true;
        for (char c : name.substr(prefix.size())) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (!hex) continue;
        // Only what a save leaves: a regular file, never a link, a folder or anything else
        // that merely carries such a name.
        struct stat st {};
        // Checks the entry itself relative to the open folder, without following links.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace quillharbor::vault
