#pragma once
// The 32-byte vault key: Argon2id (version 0x13, 19,456 KiB, 2 passes, 1 lane) over the
// master password's UTF-8 bytes and the per-installation salt in `vault.salt`. The key is
// never stored; the same password and salt always give the same key.
//
// The salt file is raw bytes. A file of 16 bytes or more is the salt, used whole. A missing,
// unreadable or shorter file is replaced by 16 fresh random bytes, but only while no
// `credentials.hold` lies beside it: a new salt would make an existing vault unopenable for
// good, so then the derivation fails and both files stay as they are. Creating the salt is
// serialized across threads and processes by a lock on the folder, so two setups at once
// always agree on one salt.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "vault/secure_memory.h"

namespace quillharbor::vault {

inline constexpr std::string_view kSaltFileName = "vault.salt";
inline constexpr std::string_view kSnapshotFileName = "credentials.hold";
inline constexpr std::size_t kNewSaltSize = 16;
inline constexpr std::size_t kMinSaltSize = 16;
inline constexpr std::size_t kVaultKeySize = 32;
inline constexpr std::uint32_t kArgon2MemoryKiB = 19456;
inline constexpr std::uint32_t kArgon2Passes = 2;
inline constexpr std::uint32_t kArgon2Lanes = 1;

// What the snapshot store is handed at registration: the derivation bound to the folder of
// this run.
using KeyDerivation = std::function<Result<SecureBytes>(std::string_view password)>;

// Argon2id with the fixed parameters.
Result<SecureBytes> argon2id_vault_key(std::string_view password, std::span<const std::uint8_t> salt);

// The salt of `folder`, created when the rules above allow it.
Result<std::vector<std::uint8_t>> load_or_create_salt(const std::string& folder);

// The salt of `folder`, then Argon2id over the password.
Result<SecureBytes> derive_vault_key(const std::string& folder, std::string_view password);

KeyDerivation bind_key_derivation(std::string folder);

}  // namespace quillharbor::vault
