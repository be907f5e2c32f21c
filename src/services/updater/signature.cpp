/*
 * Parses Ed25519 public keys and signature files in their text forms and checks a package against
 * them. parse_public_key and parse_signature remove the base64 layer, split the text with lines_of
 * and copy the decoded fields into fixed arrays. verify_file then reads the open file from offset
 * 0 and checks the package signature and the global signature over the trusted comment.
 * check_signed_release reads the version and platform out of that comment. None of these functions
 * keeps state between calls.
 */
#include "services/updater/signature.h"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "support/os_error.h"

namespace quillharbor::services::updater {

namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Strips only spaces, tabs and carriage returns from both ends. Inner and outer newlines stay, so
// line breaks inside a whole text survive.
std::string trim(std::string_view text) {
    size_t start = 0;
    size_t end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r')) ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
    return std::string(text.substr(start, end - start));
}

// Splits on '\n', drops one trailing '\r' per line, then drops blank lines at the end. For
// "a\nb\n" the `<=` lets the loop see the empty piece after the last newline, giving "a", "b" and
// "". The empty last one is then removed.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
    return lines;
}

// Decodes standard base64 and skips whitespace. It returns false when the library rejects the text
// or stops before its end, so trailing junk is not ignored.
bool base64_decode(std::string_view text, std::vector<unsigned char>& out) {
    // One byte more than the text can need, so the buffer is never empty: the library takes
    // no null pointer, not even for nothing to decode.
    out.assign(text.size() + 1, 0);
    size_t length = 0;
    const char* end = nullptr;
    // libsodium declares the output non-null even when it is empty (an empty text).
    static unsigned char no_output = 0;
    unsigned char* into = out.empty() ? &no_output : out.data();
    if (sodium_base642bin(into, out.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return false;
    }
    if (end != text.data() + text.size()) return false;
    out.resize(length);
    return true;
}

bool ensure_sodium() { return sodium_init() >= 0; }

}  // namespace

// The decoded text must be exactly two lines: an "untrusted comment:" line and base64 of 42 bytes.
// Those bytes are "Ed" (2), the key id (8, from offset 2) and the key (32, from offset 10).
Result<PublicKey> parse_public_key(std::string_view configured) {
    const std::string text = trim(configured);
    if (text.empty()) return fail("the update public key is missing from the build configuration");
    std::vector<unsigned char> decoded;
    if (!base64_decode(text, decoded)) return fail("the update public key in the build configuration is not base64");
    const auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(decoded.data()), decoded.size()));
    if (lines.size() != 2 || lines[0].rfind("untrusted comment:", 0) != 0) {
        return fail("the update public key in the build configuration is not a two-line key text");
    }
    std::vector<unsigned char> key;
    if (!base64_decode(trim(lines[1]), key) || key.size() != 42 || key[0] != 'E' || key[1] != 'd') {
        return fail("the update public key in the build configuration is not an Ed25519 key");
    }
    PublicKey result;
    std::memcpy(result.key_id.data(), key.data() + 2, 8);
    std::memcpy(result.key.data(), key.data() + 10, 32);
    return result;
}

// Text that does not start with the comment line is first decoded as base64 of the whole signature
// file. The second line must decode to 74 bytes: "Ed" or "ED", the key id at offset 2 and the
// 64-byte signature at offset 10. The fourth line must decode to the 64-byte global signature.
Result<PackageSignature> parse_signature(std::string_view given) {
    std::string text = trim(given);
    if (text.rfind("untrusted comment:", 0) != 0) {
        std::vector<unsigned char> decoded;
        if (!base64_decode(text, decoded)) return fail("the update signature is neither signature text nor base64");
        text.assign(reinterpret_cast<const char*>(decoded.data()), decoded.size());
    }
    const auto lines = lines_of(text);
    if (lines.size() != 4 || lines[0].rfind("untrusted comment:", 0) != 0 ||
        lines[2].rfind(kTrustedPrefix, 0) != 0) {
        return fail("the update signature does not have its four lines");
    }
    std::vector<unsigned char> signature;
    if (!base64_decode(trim(lines[1]), signature) || signature.size() != 74 || signature[0] != 'E' ||
        (signature[1] != 'd' && signature[1] != 'D')) {
        return fail("the update signature is not an Ed25519 signature");
    }
    std::vector<unsigned char> global;
    if (!base64_decode(trim(lines[3]), global) || global.size() != 64) {
        return fail("the update signature's trusted comment has no valid signature");
    }
    PackageSignature result;
    // A capital 'D' means the signature covers the file's digest, not its bytes.
    result.prehashed = signature[1] == 'D';
    std::memcpy(result.key_id.data(), signature.data() + 2, 8);
    std::memcpy(result.signature.data(), signature.data() + 10, 64);
    result.trusted_comment = lines[2].substr(kTrustedPrefix.size());
    std::memcpy(result.global_signature.data(), global.data(), 64);
    return result;
}

Result<void> verify_file(int fd, const PublicKey& key, const PackageSignature& signature, std::uint64_t max_bytes) {
    if (!ensure_sodium()) return fail("the signature library could not start");
    // Key ids are compared first, so a package signed with another key gets its own message rather
    // than a bad-signature one.
    if (sodium_memcmp(key.key_id.data(), signature.key_id.data(), key.key_id.size()) != 0) {
        return fail("the update package was signed with another key");
    }
    // Rewinds because the descriptor may still be at the end of what was written into it.
    if (::lseek(fd, 0, SEEK_SET) != 0) return fail("the update package could not be read: " + os_error_text(errno));

    crypto_generichash_state hash;
    std::vector<unsigned char> whole;
    // A prehashed signature streams the file into a 64-byte BLAKE2b digest. Otherwise the whole
    // file is held in memory, bounded by max_bytes.
    if (signature.prehashed) crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> buffer(1 << 16);
    std::uint64_t total = 0;
    while (true) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("the update package could not be read: " + os_error_text(errno));
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        // Checked after each read, so at most one 64 KiB buffer beyond max_bytes is ever read.
        if (total > max_bytes) return fail("the update package is larger than allowed");
        if (signature.prehashed) {
            crypto_generichash_update(&hash, buffer.data(), static_cast<size_t>(n));
        } else {
            whole.insert(whole.end(), buffer.data(), buffer.data() + n);
        }
    }

    bool good;
    if (signature.prehashed) {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash_final(&hash, digest, sizeof digest);
        good = crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data()) == 0;
    } else {
        good = crypto_sign_verify_detached(signature.signature.data(), whole.data(), whole.size(), key.key.data()) == 0;
    }
    if (!good) return fail("the update package does not match its signature");

    // The trusted comment is signed too, so nobody can pass off the package under another one.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    // The global signature covers the 64 signature bytes followed by the comment text, in that
    // order.
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0) {
        return fail("the update signature's trusted comment does not match");
    }
    return {};
}

Result<void> check_signed_release(std::string_view trusted_comment, std::string_view version,
                                  std::string_view platform) {
    std::string signed_version;
    std::string signed_platform;
    size_t at = 0;
    while (at < trusted_comment.size()) {
        const size_t end = std::min(trusted_comment.find_first_of(" \t", at), trusted_comment.size());
        const std::string_view word = trusted_comment.substr(at, end - at);
        if (word.rfind("version:", 0) == 0) signed_version = std::string(word.substr(8));
        if (word.rfind("platform:", 0) == 0) signed_platform = std::string(word.substr(9));
        // When end is the text's size, at moves past it and the loop stops. Empty words between
        // repeated separators match neither prefix.
        at = end + 1;
    }
    // The same text, not the same precedence: the version also names the folder it goes to.
    if (signed_version.empty() || signed_version != version || signed_platform != platform) {
        return fail("the update signature is not for the version and platform the release manifest offers");
    }
    return {};
}

}  // namespace quillharbor::services::updater
