// Package signatures as the minisign tool makes them, made here at test time: the updater
// must accept exactly the signatures that the tool itself would verify.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "services/updater/signature.h"
#include "test_files.h"

namespace up = quillharbor::services::updater;
using testfiles::read_text;
using testfiles::write_text;

namespace {

std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The last character is the NUL that sodium_base64_encoded_len counts.
    out.resize(out.size() - 1);
    return out;
}

// Output is discarded; the result is system()'s status, 0 when the command succeeded.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

class SignatureTest : public ::testing::Test {
protected:
    // Runs once for the suite: two password-less key pairs, a and b, a 200000-byte package of a
    // fixed pattern, and three signatures of it: prehashed by a, legacy (-l) by a, and prehashed
    // by b.
    static void SetUpTestSuite() {
        ASSERT_GE(sodium_init(), 0);
        char pattern[] = "/tmp/qh-signature-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        for (const char* name : {"a", "b"}) {
            ASSERT_EQ(run("minisign -G -W -p " + dir + "/" + name + ".pub -s " + dir + "/" + name + ".key"), 0);
        }
        std::string package;
        for (int i = 0; i < 200000; ++i) package += static_cast<char>((i * 7919) & 0xff);
        write_text(dir + "/package.tar.gz", package);
        sign("a", "package.tar.gz", "prehashed.minisig", "");
        sign("a", "package.tar.gz", "plain.minisig", "-l");
        sign("b", "package.tar.gz", "other.minisig", "");
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir); }

    // Every signature made here carries "quillharbor test" as its trusted comment.
    static void sign(const std::string& key, const std::string& file, const std::string& out, const std::string& flags) {
        ASSERT_EQ(run("minisign -S " + flags + " -s " + dir + "/" + key + ".key -m " + dir + "/" + file + " -x " +
                      dir + "/" + out + " -t 'quillharbor test'"),
                  0);
    }

    // The configured key form is the base64 of the .pub file's text; a parse failure is reported
    // and an empty key returned, so the verify that follows fails instead of crashing.
    static up::PublicKey key(const std::string& name) {
        auto parsed = up::parse_public_key(base64(read_text(dir + "/" + name + ".pub")));
        EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
        return parsed ? *parsed : up::PublicKey{};
    }

    // Parse errors come back as the result, so callers see one error path; the 1 GiB cap is far
    // above the package's 200000 bytes.
    static quillharbor::Result<void> verify(const std::string& key_name, const std::string& signature_text,
                                            const std::string& package = "package.tar.gz") {
        auto signature = up::parse_signature(signature_text);
        if (!signature) return quillharbor::fail(signature.error());
        const int fd = ::open((dir + "/" + package).c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        auto result = up::verify_file(fd, key(key_name), *signature, 1u << 30);
        ::close(fd);
        return result;
    }

    static std::string flipped_package() {
        std::string bytes = read_text(dir + "/package.tar.gz");
        // Flips the lowest bit of the middle byte, index 100000.
        bytes[bytes.size() / 2] ^= 0x01;
        write_text(dir + "/flipped.tar.gz", bytes);
        return "flipped.tar.gz";
    }

    static inline std::string dir;
};

// Each form must verify both as the tool wrote it and base64-encoded.
TEST_F(SignatureTest, AcceptsTheToolsSignaturesInBothFormsAndAsBase64) {
    for (const char* name : {"prehashed.minisig", "plain.minisig"}) {
        const std::string text = read_text(dir + "/" + name);
        auto plain = verify("a", text);
        EXPECT_TRUE(plain) << name << ": " << (plain ? "" : plain.error());
        auto encoded = verify("a", base64(text));
        EXPECT_TRUE(encoded) << name << " as base64: " << (encoded ? "" : encoded.error());
    }
    // The parsed flag follows the form chosen at signing: default is prehashed, -l is not.
    EXPECT_TRUE(up::parse_signature(read_text(dir + "/prehashed.minisig"))->prehashed);
    EXPECT_FALSE(up::parse_signature(read_text(dir + "/plain.minisig"))->prehashed);
}

TEST_F(SignatureTest, RefusesAFlippedPackageByte) {
    const std::string flipped = flipped_package();
    for (const char* name : {"prehashed.minisig", "plain.minisig"}) {
        auto result = verify("a", read_text(dir + "/" + name), flipped);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error(), "the update package does not match its signature");
    }
}

// The three fields are each altered once from the same parsed prehashed signature; only the
// trusted-comment change has its own message, since in the minisign format that comment is covered
// by the global signature.
TEST_F(SignatureTest, RefusesAFlippedSignatureOrTrustedCommentByte) {
    const std::string text = read_text(dir + "/prehashed.minisig");
    auto signature = *up::parse_signature(text);

    auto check = [&](const up::PackageSignature& changed) {
        const int fd = ::open((dir + "/package.tar.gz").c_str(), O_RDONLY | O_CLOEXEC);
        auto result = up::verify_file(fd, key("a"), changed, 1u << 30);
        ::close(fd);
        return result;
    };
    auto bad_signature = signature;
    bad_signature.signature[5] ^= 0x20;
    EXPECT_FALSE(check(bad_signature));
    auto bad_comment = signature;
    bad_comment.trusted_comment += "x";
    auto comment = check(bad_comment);
    ASSERT_FALSE(comment);
    EXPECT_EQ(comment.error(), "the update signature's trusted comment does not match");
    auto bad_global = signature;
    bad_global.global_signature[0] ^= 0x01;
    EXPECT_FALSE(check(bad_global));
}

// A signature from key b is refused on its key id before any signature check.
TEST_F(SignatureTest, RefusesAnotherKeysSignatureAndAForgedKeyId) {
    auto other = verify("a", read_text(dir + "/other.minisig"));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "the update package was signed with another key");

    // Key b's signature relabelled with key a's id: the id matches, the signature does not.
    auto forged = *up::parse_signature(read_text(dir + "/other.minisig"));
    // With the id rewritten, the id check passes and refusal must come from the signature itself.
    forged.key_id = key("a").key_id;
    const int fd = ::open((dir + "/package.tar.gz").c_str(), O_RDONLY | O_CLOEXEC);
    auto result = up::verify_file(fd, key("a"), forged, 1u << 30);
    ::close(fd);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the update package does not match its signature");
}

TEST_F(SignatureTest, StopsReadingAtTheSizeCap) {
    auto signature = *up::parse_signature(read_text(dir + "/prehashed.minisig"));
    const int fd = ::open((dir + "/package.tar.gz").c_str(), O_RDONLY | O_CLOEXEC);
    // A 1000-byte cap on a 200000-byte package: reading stops and the size error is returned, not
    // a mismatch.
    auto result = up::verify_file(fd, key("a"), signature, 1000);
    ::close(fd);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the update package is larger than allowed");
}

TEST(SignatureParsing, RefusesMalformedKeysAndSignatures) {
    const std::string key_text = "untrusted comment: minisign public key\nRWQAAAAAAAAAAA\n";
    const struct {
        const char* label;
        std::string configured;
    } keys[] = {
        {"empty", ""},
        {"not base64", "***"},
        {"one line", base64("RWQAAAAAAAAAAA")},
        {"short key", base64(key_text)},
    };
    // Refused: empty text, non-base64 text, a single key line without its comment line, and a
    // well-formed text whose key line is too short.
    for (const auto& c : keys) EXPECT_FALSE(up::parse_public_key(c.configured)) << c.label;
    auto missing = up::parse_public_key("");
    // The page reads "configuration" as the build's fault, not the network's.
    EXPECT_NE(missing.error().find("configuration"), std::string::npos);

    // Refused: empty text, missing lines, a non-base64 signature, blank signature lines and a line
    // holding only a space.
    const char* signatures[] = {
        "",
        "untrusted comment: x\nRUQAAAA\n",
        "untrusted comment: x\nnot base64\ntrusted comment: t\nAAAA\n",
        "%%%",
        "untrusted comment: x\n\ntrusted comment: t\n\n",
        "untrusted comment: x\n \ntrusted comment: t\nAAAA\n",
    };
    for (const char* text : signatures) EXPECT_FALSE(up::parse_signature(text)) << text;
}

// The signature's trusted comment binds the number: an older package signed as what it is
// cannot be offered under a newer version, nor a package for another machine.
TEST(SignedRelease, TheTrustedCommentMustNameTheOfferedVersionAndPlatform) {
    // The comment must hold version:<v> and platform:<p> as whole words in any order, with exact
    // text: "0.2.0+build.7" is refused though it names the same precedence, and "myversion:" does
    // not count.
    const struct {
        const char* label;
        const char* comment;
        bool accepted;
    } cases[] = {
        {"version and platform", "version:0.2.0 platform:linux-x86_64", true},
        {"in the other order, among other words", "timestamp:1765872000 platform:linux-x86_64 version:0.2.0", true},
        {"an older version", "version:0.1.2 platform:linux-x86_64", false},
        {"the same precedence written otherwise", "version:0.2.0+build.7 platform:linux-x86_64", false},
        {"another platform", "version:0.2.0 platform:linux-aarch64", false},
        {"no platform", "version:0.2.0", false},
        {"no version", "platform:linux-x86_64", false},
        {"the tool's default comment", "timestamp:1765872000\tfile:quillharbor-0.2.0.tar.gz\thashed", false},
        {"an empty version", "version: platform:linux-x86_64", false},
        {"a version inside another word", "myversion:0.2.0 platform:linux-x86_64", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        auto checked = up::check_signed_release(c.comment, "0.2.0", "linux-x86_64");
        EXPECT_EQ(static_cast<bool>(checked), c.accepted) << c.label;
        // Every refusal carries the same message, whatever part of the comment was wrong.
        if (!checked) {
            EXPECT_EQ(checked.error(),
                      "the update signature is not for the version and platform the release manifest offers");
        }
    }
}

// Signed with the trusted comment the release needs; the same signature verifies and is accepted
// for 0.2.0 but refused when 0.3.0 is offered.
TEST_F(SignatureTest, ASignatureMadeAsTheReadmeSaysVerifiesAndNamesItsRelease) {
    ASSERT_EQ(run("minisign -S -s " + dir + "/a.key -m " + dir + "/package.tar.gz -x " + dir +
                  "/release.minisig -t 'version:0.2.0 platform:linux-x86_64'"),
              0);
    const std::string text = read_text(dir + "/release.minisig");
    ASSERT_TRUE(verify("a", text));
    auto signature = up::parse_signature(text);
    ASSERT_TRUE(signature);
    EXPECT_TRUE(up::check_signed_release(signature->trusted_comment, "0.2.0", "linux-x86_64"));
    EXPECT_FALSE(up::check_signed_release(signature->trusted_comment, "0.3.0", "linux-x86_64"));
}

}  // namespace
