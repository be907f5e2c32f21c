#pragma once
// The published age v1 file format, passphrase recipients only: a text header with exactly
// one scrypt stanza (N = 2^work factor, r = 8, p = 1) and its HMAC-SHA-256, then the STREAM
// payload of ChaCha20-Poly1305 chunks of 64 KiB. Files written here open with the age tool
// given the same passphrase, and files the tool writes open here.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/result.h"
#include "vault/secure_memory.h"

namespace quillharbor::vault::age {

inline constexpr int kWorkFactor = 19;

// The parsed header, taken apart without any key derivation, so that a damaged file is
// refused before the expensive scrypt runs.
struct ScryptHeader {
    std::uint8_t salt[16];
    int work_factor = 0;
    std::uint8_t wrapped_key[32];  // the file key sealed with the scrypt key, and its tag
    std::uint8_t mac[32];
    std::size_t mac_input_size = 0;  // header bytes the MAC covers (through "---")
    std::size_t payload_offset = 0;
};

Result<ScryptHeader> parse_scrypt_header(std::string_view file, int max_work_factor);

std::string encrypt(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> plaintext,
                    int work_factor = kWorkFactor);

// The plaintext, or a failure when the passphrase is wrong or any byte was changed.
Result<SecureBytes> decrypt(std::string_view file, std::span<const std::uint8_t> passphrase,
                            int max_work_factor = 22);

}  // namespace quillharbor::vault::age
