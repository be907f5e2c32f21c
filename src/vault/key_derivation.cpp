#include "vault/key_derivation.h"

#include <argon2.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/atomic_file.h"
#include "support/os_error.h"
#include "support/paths.h"
#include "support/small_file.h"

namespace quillharbor::vault {
namespace {

// Far beyond any salt this program writes; a bigger file is not a salt.
constexpr std::size_t kMaxSaltFileSize = 1 << 20;

enum class SaltRead { ok, missing_or_unusable };

// Reads the salt without ever blocking (a FIFO in its place) or following it into a huge
// file. Anything but a readable regular file of sane size counts as no salt.
SaltRead read_salt(const std::string& path, std::vector<std::uint8_t>& salt) {
    salt.clear();
    const SmallFile file = read_small_file(path, kMaxSaltFileSize);
    if (!file.ok() || file.bytes.size() < kMinSaltSize) return SaltRead::missing_or_unusable;
    salt.assign(file.bytes.begin(), file.bytes.end());
    return SaltRead::ok;
}

// Whether anything at all sits where the snapshot would be. Only a clear "no such file"
// means there is no vault to protect.
bool snapshot_may_exist(const std::string& folder) {
    struct stat info {};
    const std::string path = join_path(folder, kSnapshotFileName);
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// Holds an exclusive lock on the folder for its lifetime.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    int error() const { return fd_ >= 0 ? 0 : errno_; }

private:
    int fd_;
    int errno_ = errno;
};

}  // namespace

Result<SecureBytes> argon2id_vault_key(std::string_view password, std::span<const std::uint8_t> salt) {
    SecureBytes key(kVaultKeySize);
    argon2_context context{};
    context.out = key.data();
    context.outlen = static_cast<std::uint32_t>(key.size());
    context.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
    context.pwdlen = static_cast<std::uint32_t>(password.size());
    context.salt = const_cast<std::uint8_t*>(salt.data());
    context.saltlen = static_cast<std::uint32_t>(salt.size());
    context.t_cost = kArgon2Passes;
    context.m_cost = kArgon2MemoryKiB;
    context.lanes = kArgon2Lanes;
    context.threads = kArgon2Lanes;
    context.version = ARGON2_VERSION_13;
    context.flags = ARGON2_DEFAULT_FLAGS;
    if (password.size() > ARGON2_MAX_PWD_LENGTH || salt.size() > ARGON2_MAX_SALT_LENGTH) {
        return fail("deriving the vault key failed: input too long");
    }
    const int rc = argon2_ctx(&context, Argon2_id);
    if (rc != ARGON2_OK) return fail(std::string("deriving the vault key failed: ") + argon2_error_message(rc));
    return key;
}

Result<std::vector<std::uint8_t>> load_or_create_salt(const std::string& folder) {
    const std::string path = join_path(folder, kSaltFileName);
    std::vector<std::uint8_t> salt;
    if (read_salt(path, salt) == SaltRead::ok) return salt;

    if (!secure_memory_ready()) return fail("the system's random source is not available");
    if (auto made = create_directories(folder); !made) {
        return fail("failed to create vault data directory: " + made.error());
    }
    FolderLock lock(folder);
    if (lock.error() != 0) return fail("failed to persist vault salt: " + os_error_text(lock.error()));
    // Another setup may have written the salt while this one waited for the lock.
    if (read_salt(path, salt) == SaltRead::ok) return salt;
    if (snapshot_may_exist(folder)) {
        return fail("the vault salt is missing or unreadable while a vault file exists; "
                    "both files were left as they are");
    }
    salt.assign(kNewSaltSize, 0);
    randombytes_buf(salt.data(), salt.size());
    const std::string_view bytes(reinterpret_cast<const char*>(salt.data()), salt.size());
    if (auto written = write_file_atomic(path, bytes, 0600); !written) {
        return fail("failed to persist vault salt: " + written.error());
    }
    return salt;
}

Result<SecureBytes> derive_vault_key(const std::string& folder, std::string_view password) {
    auto salt = load_or_create_salt(folder);
    if (!salt) return fail(salt.error());
    return argon2id_vault_key(password, *salt);
}

KeyDerivation bind_key_derivation(std::string folder) {
    return [folder = std::move(folder)](std::string_view password) { return derive_vault_key(folder, password); };
}

}  // namespace quillharbor::vault
