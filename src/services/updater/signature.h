#pragma once
// Ed25519 signatures in the form the minisign tool writes: the public key's two-line text
// (a comment and base64 of "Ed", the 8-byte key id and the 32-byte key) and the signature
// file (a comment, base64 of the algorithm, key id and signature, then a trusted comment and
// the global signature over the signature and that comment). "Ed" signs the file itself,
// "ED" its BLAKE2b-512 digest.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace quillharbor::services::updater {

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

struct PackageSignature {
    bool prehashed = false;
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{};
};

// The build setting: base64 of the key's two-line text form.
Result<PublicKey> parse_public_key(std::string_view configured);

// The signature file's text, or base64 of it (as release manifests usually carry it).
Result<PackageSignature> parse_signature(std::string_view text);

// Checks the bytes of the open file `fd` from its start, reading at most `max_bytes`.
// The caller keeps using the same descriptor afterwards, so what was checked is what is
// unpacked.
Result<void> verify_file(int fd, const PublicKey& key, const PackageSignature& signature,
                         std::uint64_t max_bytes);

// The signed release's own name for itself: the trusted comment (which the global signature
// covers) reads "version:<version> platform:<platform>" among any other words. Without it a
// release server could offer an older signed package under a newer number.
Result<void> check_signed_release(std::string_view trusted_comment, std::string_view version,
                                  std::string_view platform);

}  // namespace quillharbor::services::updater
