/*
 * Reads and writes passphrase-sealed age files with libsodium. encrypt draws a random 16-byte file
 * key and wraps it under a scrypt key made from the passphrase and a random salt. It then writes
 * the header and its HMAC under an HKDF key from the file key, and seals the plaintext in 64 KiB
 * chunks under a second HKDF key salted by a random payload nonce. decrypt calls
 * parse_scrypt_header before any key work, then unwraps the file key, checks the header MAC and
 * opens the chunks in order. Key material stays in SecureBytes throughout.
 */
#include "vault/age.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace quillharbor::vault::age {
namespace {

// The header must start with exactly these bytes; parse_scrypt_header compares the prefix byte for
// byte.
constexpr std::string_view kIntro = "age-encryption.org/v1\n";
// Prepended to the 16 random salt bytes to form the full scrypt salt.
constexpr std::string_view kScryptLabel = "age-encryption.org/v1/scrypt";
// Plaintext bytes per chunk; every ciphertext chunk but the last is this plus one tag, 65,552
// bytes.
constexpr std::size_t kChunkSize = 64 * 1024;
// 16 bytes, so the wrapped 16-byte file key takes 32 bytes, the size of ScryptHeader::wrapped_key.
constexpr std::size_t kTagSize = crypto_aead_chacha20poly1305_ietf_ABYTES;
constexpr std::size_t kFileKeySize = 16;
constexpr std::size_t kPayloadNonceSize = 16;
// Standard alphabet without '=' padding: 16 bytes encode to 22 characters and 32 bytes to 43.
constexpr int kBase64 = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;

// Throws rather than returning a Result, so encrypt, which returns a plain string, can still
// refuse to run.
void require_sodium() {
    if (!secure_memory_ready()) throw std::runtime_error("libsodium could not start");
}

std::string base64(const std::uint8_t* data, std::size_t size) {
    // ENCODED_LEN counts a terminating NUL; strlen trims the string back to the characters
    // actually written.
    std::string out(sodium_base64_ENCODED_LEN(size, kBase64), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, kBase64);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Canonical unpadded base64 decoding to exactly `size` bytes; libsodium refuses stray bits.
bool unbase64(std::string_view text, std::uint8_t* out, std::size_t size) {
    // ENCODED_LEN includes the NUL, so one less is the only accepted length, for example 22
    // characters for 16 bytes.
    if (text.size() != sodium_base64_ENCODED_LEN(size, kBase64) - 1) return false;
    std::size_t decoded = 0;
    const char* end = nullptr;
    // With no ignore set, any whitespace or character outside the alphabet makes decoding fail.
    if (sodium_base642bin(out, size, text.data(), text.size(), nullptr, &decoded, &end, kBase64) != 0) return false;
    // Both the byte count and the consumed length must match exactly, so no trailing characters
    // are accepted.
    return decoded == size && end == text.data() + text.size();
}

// One-shot HMAC-SHA-256 into a 32-byte buffer the caller provides.
void hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message, std::uint8_t out[32]) {
    crypto_auth_hmacsha256_state state;
    // libsodium declares the key non-null even when it is empty (an empty salt).
    static const std::uint8_t no_key = 0;
    crypto_auth_hmacsha256_init(&state, key.empty() ? &no_key : key.data(), key.size());
    crypto_auth_hmacsha256_update(&state, message.data(), message.size());
    crypto_auth_hmacsha256_final(&state, out);
    // The state holds pads derived from the key, so it is wiped before returning.
    sodium_memzero(&state, sizeof state);
}

// HKDF-SHA-256 for one 32-byte block of output. An empty salt is the same HMAC key as the
// hash-length zeros the standard prescribes.
SecureBytes hkdf32(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt, std::string_view info) {
    // Extract step: the pseudorandom key is HMAC(salt, ikm).
    SecureBytes prk(32);
    hmac_sha256(salt, ikm, prk.data());
    // Expand step for the first block only: HMAC(prk, info || 0x01). One SHA-256 output already
    // gives the 32 bytes needed.
    std::vector<std::uint8_t> block(info.begin(), info.end());
    block.push_back(0x01);
    SecureBytes out(32);
    hmac_sha256(prk.bytes(), block, out.data());
    return out;
}

// scrypt with N = 2^work_factor, r = 8, p = 1. For work factor 19, N is 524,288 and scrypt needs
// about 512 MiB (128·r·N bytes). libsodium's failure is reported as std::bad_alloc.
SecureBytes scrypt_key(std::span<const std::uint8_t> passphrase, const std::uint8_t salt[16], int work_factor) {
    std::vector<std::uint8_t> full_salt(kScryptLabel.begin(), kScryptLabel.end());
    full_salt.insert(full_salt.end(), salt, salt + 16);
    SecureBytes key(32);
    if (crypto_pwhash_scryptsalsa208sha256_ll(passphrase.data(), passphrase.size(), full_salt.data(),
                                              full_salt.size(), std::uint64_t{1} << work_factor, 8, 1,
                                              key.data(), key.size()) != 0) {
        throw std::bad_alloc();
    }
    return key;
}

// STREAM nonce: an 11-byte big-endian counter, then a final-chunk flag. The loop fills bytes 3 to
// 10 and leaves bytes 0 to 2 zero. For example, counter 2 of a last chunk gives byte 10 = 2 and
// byte 11 = 1.
void stream_nonce(std::uint64_t counter, bool last, std::uint8_t nonce[12]) {
    std::memset(nonce, 0, 12);
    for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
    nonce[11] = last ? 1 : 0;
}

// One line of the header, without its newline; false when there is no newline.
bool take_line(std::string_view file, std::size_t& at, std::string_view& line) {
    // Advancing `at` past the newline makes the next call start on the following line.
    const std::size_t end = file.find('\n', at);
    if (end == std::string_view::npos) return false;
    line = file.substr(at, end - at);
    at = end + 1;
    return true;
}

bool parse_work_factor(std::string_view text, int max, int& out) {
    // One or two digits with no leading zero, so "08" and "019" are refused. With max 22, "19"
    // passes and "23" fails.
    if (text.empty() || text.size() > 2 || text[0] == '0') return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size() && out >= 1 && out <= max;
}

}  // namespace

Result<ScryptHeader> parse_scrypt_header(std::string_view file, int max_work_factor) {
    ScryptHeader header;
    // A file shorter than the intro yields a shorter substring, which compares unequal.
    if (file.substr(0, kIntro.size()) != kIntro) return fail("not an age v1 file");
    std::size_t at = kIntro.size();
    std::string_view line;
    if (!take_line(file, at, line) || line.substr(0, 3) != "-> ") return fail("age header has no recipient");
    // "-> scrypt <salt> <work factor>", single spaces, nothing more.
    std::string_view rest = line.substr(3);
    // Splits on single spaces. A double space yields an empty argument, which then fails the count
    // or the decoding.
    std::vector<std::string_view> args;
    while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        args.push_back(rest.substr(0, space));
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
        if (rest.empty()) return fail("age header line ends in a space");
    }
    if (args.size() != 3 || args[0] != "scrypt") return fail("age file is not sealed with a passphrase");
    // Only exactly 22 canonical characters decode to the 16-byte salt.
    if (!unbase64(args[1], header.salt, sizeof header.salt)) return fail("age scrypt salt is malformed");
    if (!parse_work_factor(args[2], max_work_factor, header.work_factor)) {
        return fail("age scrypt work factor is not accepted");
    }
    // The body of 32 bytes is one base64 line of 43 characters.
    if (!take_line(file, at, line) || !unbase64(line, header.wrapped_key, sizeof header.wrapped_key)) {
        return fail("age scrypt stanza body is malformed");
    }
    // Remembers where the MAC line begins before take_line moves past it.
    const std::size_t mac_line = at;
    if (!take_line(file, at, line)) return fail("age header is cut short");
    // A second stanza is refused rather than skipped.
    if (line.substr(0, 3) == "-> ") return fail("an age passphrase file must have exactly one recipient");
    if (line.substr(0, 4) != "--- " || !unbase64(line.substr(4), header.mac, sizeof header.mac)) {
        return fail("age header MAC is malformed");
    }
    // The MAC covers everything through the three dashes but not the following space. That is the
    // same span encrypt hashes.
    header.mac_input_size = mac_line + 3;
    header.payload_offset = at;
    // At least the payload nonce and one tag must remain (32 bytes), which is exactly what an
    // empty plaintext produces.
    if (file.size() - at < kPayloadNonceSize + kTagSize) return fail("age payload is cut short");
    return header;
}

std::string encrypt(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> plaintext,
                    int work_factor) {
    require_sodium();
    // A fresh file key, salt and payload nonce on every call mean equal inputs never give equal
    // files.
    SecureBytes file_key(kFileKeySize);
    randombytes_buf(file_key.data(), file_key.size());
    std::uint8_t salt[16];
    randombytes_buf(salt, sizeof salt);

    std::uint8_t wrapped[kFileKeySize + kTagSize];
    {
        // The scope destroys, and so wipes, the scrypt key as soon as the file key is wrapped.
        const SecureBytes wrap_key = scrypt_key(passphrase, salt, work_factor);
        // decrypt unwraps with the same all-zero nonce.
        const std::uint8_t zero_nonce[12] = {};
        crypto_aead_chacha20poly1305_ietf_encrypt(wrapped, nullptr, file_key.data(), file_key.size(), nullptr, 0,
                                                  nullptr, zero_nonce, wrap_key.data());
    }
    std::string out(kIntro);
    out += "-> scrypt " + base64(salt, sizeof salt) + " " + std::to_string(work_factor) + "\n";
    out += base64(wrapped, sizeof wrapped) + "\n";
    // The MAC below is taken over `out` as it stands here, ending in "---", which matches
    // mac_input_size.
    out += "---";
    {
        const SecureBytes mac_key = hkdf32(file_key.bytes(), {}, "header");
        std::uint8_t mac[32];
        hmac_sha256(mac_key.bytes(),
                    std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()), mac);
        out += " " + base64(mac, sizeof mac) + "\n";
    }

    // The payload nonce is stored in the clear and salts the payload key's HKDF, so decrypt can
    // derive the same key.
    std::uint8_t payload_nonce[kPayloadNonceSize];
    randombytes_buf(payload_nonce, sizeof payload_nonce);
    out.append(reinterpret_cast<const char*>(payload_nonce), sizeof payload_nonce);
    const SecureBytes payload_key = hkdf32(file_key.bytes(), payload_nonce, "payload");

    std::size_t offset = 0;
    std::uint64_t counter = 0;
    // do-while so an empty plaintext still gets one final chunk holding only a tag. For example,
    // 150,000 bytes become chunks of 65,536, 65,536 and 18,928 bytes with counters 0, 1 and 2, and
    // only the third is flagged last.
    do {
        const std::size_t size = std::min(kChunkSize, plaintext.size() - offset);
        const bool last = offset + size == plaintext.size();
        std::uint8_t nonce[12];
        stream_nonce(counter++, last, nonce);
        const std::size_t start = out.size();
        // Grows the string, then encrypts straight into its tail; each chunk adds `size` plus 16
        // bytes.
        out.resize(start + size + kTagSize);
        crypto_aead_chacha20poly1305_ietf_encrypt(reinterpret_cast<std::uint8_t*>(out.data() + start), nullptr,
                                                  plaintext.data() + offset, size, nullptr, 0, nullptr, nonce,
                                                  payload_key.data());
        offset += size;
        if (last) break;
    } while (true);
    return out;
}

Result<SecureBytes> decrypt(std::string_view file, std::span<const std::uint8_t> passphrase, int max_work_factor) {
    require_sodium();
    // Header parsing comes first, so a malformed file or one demanding a work factor above the
    // limit costs no scrypt run.
    auto header = parse_scrypt_header(file, max_work_factor);
    if (!header) return fail(header.error());

    SecureBytes file_key(kFileKeySize);
    {
        const SecureBytes wrap_key = scrypt_key(passphrase, header->salt, header->work_factor);
        const std::uint8_t zero_nonce[12] = {};
        unsigned long long opened = 0;
        // A wrong passphrase and a damaged stanza both fail this tag check and cannot be told
        // apart.
        if (crypto_aead_chacha20poly1305_ietf_decrypt(file_key.data(), &opened, nullptr, header->wrapped_key,
                                                      sizeof header->wrapped_key, nullptr, 0, zero_nonce,
                                                      wrap_key.data()) != 0) {
            return fail("wrong passphrase or damaged age file");
        }
    }
    {
        // The header MAC can only be checked once the file key is known, because its key derives
        // from it.
        const SecureBytes mac_key = hkdf32(file_key.bytes(), {}, "header");
        std::uint8_t mac[32];
        hmac_sha256(mac_key.bytes(),
                    std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(file.data()),
                                                  header->mac_input_size),
                    mac);
        // A constant-time comparison.
        if (sodium_memcmp(mac, header->mac, sizeof mac) != 0) return fail("age header was changed");
    }

    // The parser guaranteed at least 32 bytes from here, so removing the 16-byte nonce cannot
    // underflow.
    const auto* payload = reinterpret_cast<const std::uint8_t*>(file.data()) + header->payload_offset;
    std::size_t remaining = file.size() - header->payload_offset;
    const SecureBytes payload_key =
        hkdf32(file_key.bytes(), std::span<const std::uint8_t>(payload, kPayloadNonceSize), "payload");
    payload += kPayloadNonceSize;
    remaining -= kPayloadNonceSize;

    // Ceiling division by 65,552. For example, 150,048 bytes give 3 chunks and 150,000 bytes of
    // plaintext.
    const std::size_t chunks = remaining == 0 ? 0 : (remaining + kChunkSize + kTagSize - 1) / (kChunkSize + kTagSize);
    if (chunks == 0 || remaining < chunks * kTagSize) return fail("age payload is cut short");
    // Each chunk carries exactly one tag, so the plaintext size is known before decrypting.
    SecureBytes plain(remaining - chunks * kTagSize);
    std::size_t written = 0;
    for (std::size_t index = 0; index < chunks; ++index) {
        const bool last = index + 1 == chunks;
        // Every chunk but the last is full; the last takes whatever remains.
        const std::size_t size = last ? remaining : kChunkSize + kTagSize;
        // A trailing chunk of only a tag is allowed only as the sole chunk. For example, 65,568
        // bytes split into 65,552 plus 16 and are refused, and 65,557 leaves a 5-byte last chunk,
        // which is too short.
        if (size < kTagSize || (last && size == kTagSize && index != 0)) return fail("age payload is cut short");
        std::uint8_t nonce[12];
        // If the real last chunk was cut off, the chunk now read as last was sealed without the
        // flag, so its tag fails.
        stream_nonce(index, last, nonce);
        unsigned long long opened = 0;
        if (crypto_aead_chacha20poly1305_ietf_decrypt(plain.data() + written, &opened, nullptr, payload, size,
                                                      nullptr, 0, nonce, payload_key.data()) != 0) {
            return fail("age payload was changed or cut short");
        }
        // `opened` is always `size` minus 16 here, so `written` ends equal to plain.size().
        written += opened;
        payload += size;
        remaining -= size;
    }
    return plain;
}

}  // namespace quillharbor::vault::age
