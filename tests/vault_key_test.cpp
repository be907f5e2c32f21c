// The vault key and its salt file: known answers from libargon2's reference command, and the
// rules for a missing, short or unreadable salt beside an existing or absent vault file.
#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"
#include "vault/key_derivation.h"

namespace qv = quillharbor::vault;

namespace {

std::string temp_folder() {
    char name[] = "/tmp/qh-vault-key-XXXXXX";
    return ::mkdtemp(name);
}

// sodium_bin2hex writes a terminating NUL, so the buffer has one extra byte that pop_back drops;
// 32 key bytes give a 65-byte buffer and 64 hex characters.
std::string hex(const qv::SecureBytes& bytes) {
    std::string out(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
    out.pop_back();
    return out;
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// `argon2 SALT -id -v 13 -k 19456 -t 2 -p 1 -l 32 -r` with the password on stdin.
std::string reference_argon2(const std::string& password, const std::string& salt) {
    // Password and salt go inside single quotes for the shell, so neither may contain a quote; -r
    // prints only the raw hex.
    const std::string command = "printf '%s' '" + password + "' | argon2 '" + salt +
                                "' -id -v 13 -k 19456 -t 2 -p 1 -l 32 -r";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    char line[128] = {};
    // Only the first line is read; a failed command yields an empty string, which cannot equal a
    // hex key.
    std::string out = std::fgets(line, sizeof line, pipe) ? line : "";
    ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace

struct KnownAnswer {
    const char* password;
    std::string salt;
    const char* key;
};

class Argon2KnownAnswers : public testing::TestWithParam<KnownAnswer> {};

// Computed once with the reference command; a 64-byte salt must be used whole.
INSTANTIATE_TEST_SUITE_P(
    VaultKey, Argon2KnownAnswers,
    testing::Values(
        KnownAnswer{"correct horse battery", "saltsaltsaltsalt",
                    "88f390e5fd8edb516c8e706fa3502215c0ee4977220a7294ad714efb27e03683"},
        KnownAnswer{"correct horse battery", std::string(64, 'a'),
                    "3d6a9e2f47b98e9bca851e10d316d8c73830685a21c2578a4281a547864d946f"},
        KnownAnswer{"主密码-ünïcode", "0123456789abcdef",
                    "61124c05b3de7077b5ca38f2a48389cf4125b70125c310111137e0ed78beaff9"}));

// Each parameter's derived key, as hex, must equal the stored reference answer.
TEST_P(Argon2KnownAnswers, MatchesTheReferenceImplementation) {
    const auto& answer = GetParam();
    auto key = qv::argon2id_vault_key(answer.password, bytes_of(answer.salt));
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(hex(*key), answer.key);
}

TEST(VaultKey, MatchesTheReferenceCommandForAFreshSalt) {
    // Skipped rather than failed when the reference tool is absent.
    if (::access("/usr/bin/argon2", X_OK) != 0) GTEST_SKIP() << "argon2 command not installed";
    // A printable salt of 40 bytes, different on every run.
    std::string salt;
    // Lower-case letters only, so the salt passes through the shell quoting in reference_argon2
    // unchanged.
    for (int i = 0; i < 40; ++i) salt.push_back(static_cast<char>('a' + randombytes_uniform(26)));
    auto key = qv::argon2id_vault_key("a password of some length", bytes_of(salt));
    ASSERT_TRUE(key);
    EXPECT_EQ(hex(*key), reference_argon2("a password of some length", salt));
}

// bytes15 is one short of the 16-byte salt a fresh setup creates; fifo is a salt path that exists
// but is not a regular file.
enum class SaltFile { absent, bytes15, bytes16, bytes64, empty, fifo };
enum class Expect { new_salt, kept, refused };

struct SaltCase {
    const char* name;
    SaltFile salt;
    // Whether a sealed vault file already sits beside the salt, which decides between making a new
    // salt and refusing.
    bool snapshot_present;
    Expect expect;
};

class SaltRules : public testing::TestWithParam<SaltCase> {};

INSTANTIATE_TEST_SUITE_P(
    VaultKey, SaltRules,
    testing::Values(SaltCase{"absent_no_vault", SaltFile::absent, false, Expect::new_salt},
                    SaltCase{"absent_with_vault", SaltFile::absent, true, Expect::refused},
                    SaltCase{"short_no_vault", SaltFile::bytes15, false, Expect::new_salt},
                    SaltCase{"short_with_vault", SaltFile::bytes15, true, Expect::refused},
                    SaltCase{"empty_no_vault", SaltFile::empty, false, Expect::new_salt},
                    SaltCase{"empty_with_vault", SaltFile::empty, true, Expect::refused},
                    SaltCase{"exact_no_vault", SaltFile::bytes16, false, Expect::kept},
                    SaltCase{"exact_with_vault", SaltFile::bytes16, true, Expect::kept},
                    SaltCase{"long_no_vault", SaltFile::bytes64, false, Expect::kept},
                    SaltCase{"long_with_vault", SaltFile::bytes64, true, Expect::kept},
                    SaltCase{"unreadable_no_vault", SaltFile::fifo, false, Expect::new_salt},
                    SaltCase{"unreadable_with_vault", SaltFile::fifo, true, Expect::refused}),
    [](const testing::TestParamInfo<SaltCase>& info) { return std::string(info.param.name); });

// The rule the table encodes: a missing, short, empty or unreadable salt is replaced only when no
// vault exists, and refused when one does. A salt of 16 bytes or more is kept either way.
TEST_P(SaltRules, FollowsTheTable) {
    const auto& param = GetParam();
    const std::string folder = temp_folder();
    const std::string salt_path = folder + "/vault.salt";
    const std::string snapshot_path = folder + "/credentials.hold";
    std::string before;
    switch (param.salt) {
        case SaltFile::absent: break;
        case SaltFile::bytes15: before = std::string(15, 'x'); break;
        case SaltFile::bytes16: before = "0123456789abcdef"; break;
        case SaltFile::bytes64: before = std::string(64, 'z'); break;
        case SaltFile::empty: break;
        case SaltFile::fifo: ASSERT_EQ(::mkfifo(salt_path.c_str(), 0600), 0); break;
    }
    // Empty is written as a zero-length regular file; absent and fifo get no write.
    if (param.salt != SaltFile::absent && param.salt != SaltFile::fifo) testfiles::write_text(salt_path, before);
    if (param.snapshot_present) testfiles::write_text(snapshot_path, "sealed vault bytes");

    auto salt = qv::load_or_create_salt(folder);
    struct stat info {};
    switch (param.expect) {
        // A fresh salt is 16 bytes in a regular file of mode 0600 and differs from what was there;
        // for the fifo case the fifo has been replaced by a regular file.
        case Expect::new_salt:
            ASSERT_TRUE(salt) << salt.error();
            EXPECT_EQ(salt->size(), 16u);
            ASSERT_EQ(::stat(salt_path.c_str(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(info.st_mode & 0777, 0600u);
            EXPECT_EQ(testfiles::read_text(salt_path), std::string(salt->begin(), salt->end()));
            EXPECT_NE(std::string(salt->begin(), salt->end()), before);
            break;
        // Kept salts are returned whole, including all 64 bytes, and the file is not rewritten.
        case Expect::kept:
            ASSERT_TRUE(salt) << salt.error();
            EXPECT_EQ(std::string(salt->begin(), salt->end()), before);
            EXPECT_EQ(testfiles::read_text(salt_path), before);
            break;
        // On refusal the salt path is left exactly as found: still absent, still a fifo, or the
        // same short or empty content.
        case Expect::refused:
            EXPECT_FALSE(salt);
            if (param.salt == SaltFile::absent) {
                EXPECT_FALSE(testfiles::exists(salt_path));
            } else if (param.salt == SaltFile::fifo) {
                ASSERT_EQ(::lstat(salt_path.c_str(), &info), 0);
                EXPECT_TRUE(S_ISFIFO(info.st_mode));
            } else {
                EXPECT_EQ(testfiles::read_text(salt_path), before);
            }
            break;
    }
    // The salt logic never touches the vault file itself.
    if (param.snapshot_present) {
        EXPECT_EQ(testfiles::read_text(snapshot_path), "sealed vault bytes");
    }
    // Nothing half-written is left beside the salt.
    for (const auto& name : testfiles::listing(folder)) {
        EXPECT_TRUE(name == "vault.salt" || name == "credentials.hold") << name;
    }
}

TEST(VaultKey, SameSaltSameKeyAndTheSaltIsNotRewritten) {
    // Two folder levels that do not exist yet, so the first derivation must create them.
    const std::string folder = temp_folder() + "/nested/data";  // made on first setup
    auto first = qv::derive_vault_key(folder, "a master password");
    ASSERT_TRUE(first) << first.error();
    const std::string salt = testfiles::read_text(folder + "/vault.salt");
    auto second = qv::derive_vault_key(folder, "a master password");
    ASSERT_TRUE(second);
    EXPECT_EQ(hex(*first), hex(*second));
    EXPECT_EQ(testfiles::read_text(folder + "/vault.salt"), salt);
    auto other = qv::derive_vault_key(folder, "a master password ");
    ASSERT_TRUE(other);
    // A trailing space yields a different key, so the password is used as given.
    EXPECT_NE(hex(*first), hex(*other));  // nothing trimmed
}

TEST(VaultKey, AFolderThatCannotBeMadeFailsWithItsMessage) {
    const std::string base = temp_folder();
    testfiles::write_text(base + "/file", "x");
    // The path runs through a regular file, so the folder cannot be created. rfind at position 0
    // is a prefix test: it returns 0 only when the message starts with that text.
    auto key = qv::derive_vault_key(base + "/file/data", "a master password");
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().rfind("failed to create vault data directory", 0), 0u) << key.error();
}

TEST(VaultKey, ASaltThatCannotBeWrittenFailsWithItsMessageAndLeavesNoSibling) {
    // A folder holding files sits where the salt would go: unreadable, and not replaceable.
    const std::string folder = temp_folder();
    // A non-empty directory can be neither read as a salt nor replaced by a rename, so persisting
    // the salt must fail.
    ASSERT_EQ(::mkdir((folder + "/vault.salt").c_str(), 0700), 0);
    testfiles::write_text(folder + "/vault.salt/inside", "x");
    auto key = qv::derive_vault_key(folder, "a master password");
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().rfind("failed to persist vault salt", 0), 0u) << key.error();
    // Only the directory remains, so no temporary sibling was left behind.
    EXPECT_EQ(testfiles::listing(folder), std::set<std::string>{"vault.salt"});
}

// Two processes that set up at once must agree on one salt, or one of them would seal a
// vault that no longer opens.
TEST(VaultKey, TwoProcessesSettingUpAtOnceShareOneSalt) {
    for (int round = 0; round < 5; ++round) {
        const std::string folder = temp_folder();
        std::vector<pid_t> children;
        std::vector<int> reads;
        // Each child forks at once and races the other to set up the salt, sending its bytes, or
        // "failed", back through its own pipe.
        for (int i = 0; i < 2; ++i) {
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(fds[0]);
                auto salt = qv::load_or_create_salt(folder);
                std::string out = salt ? std::string(salt->begin(), salt->end()) : "failed";
                (void)!::write(fds[1], out.data(), out.size());
                ::_exit(0);
            }
            ::close(fds[1]);
            children.push_back(pid);
            reads.push_back(fds[0]);
        }
        std::vector<std::string> salts;
        // read returns 0 only when the child has exited, because the parent closed its own write
        // end right after forking.
        for (int i = 0; i < 2; ++i) {
            std::string out;
            char buffer[64];
            ssize_t n;
            while ((n = ::read(reads[i], buffer, sizeof buffer)) > 0) out.append(buffer, n);
            ::close(reads[i]);
            int status = 0;
            ::waitpid(children[i], &status, 0);
            salts.push_back(out);
        }
        // A 16-byte result also rules out the six-byte "failed" marker.
        EXPECT_EQ(salts[0].size(), 16u);
        EXPECT_EQ(salts[0], salts[1]);
        // Both processes returned the salt that ended up on disk, not one each.
        EXPECT_EQ(testfiles::read_text(folder + "/vault.salt"), salts[0]);
    }
}
