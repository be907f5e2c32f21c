/*
 * Tests version parsing and ordering, and the manifest reader that decides whether an update is
 * offered. Each ordering case is checked both ways round through sign(), because compare_versions
 * is only asserted to return a value of the right sign. The manifest cases build JSON bodies with
 * manifest() and run read_manifest for running version 0.1.3 on linux-x86_64. They check which
 * bodies yield an offer, and that damaged bodies fail with none of the words the update page sorts
 * as network or configuration problems.
 */
#include <gtest/gtest.h>

#include "services/updater/manifest.h"
#include "services/updater/version.h"

namespace up = quillharbor::services::updater;

namespace {

// Folds any comparison result to -1, 0 or 1, so the test depends only on the sign.
int sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

TEST(VersionComparison, FollowsSemanticVersionPrecedence) {
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"0.1.3", "0.1.3", 0},
        {"0.1.4", "0.1.3", 1},
        {"0.1.3", "0.2.0", -1},
        {"1.0.0", "0.99.99", 1},
        {"0.1.10", "0.1.9", 1},  // numbers, not text
        {"1.0.0-alpha", "1.0.0", -1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numeric below alphanumeric
        {"1.0.0-alpha.beta", "1.0.0-beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-rc.1", "1.0.0", -1},
        {"1.0.0+build.5", "1.0.0+build.7", 0},  // build metadata does not count
        {"1.0.0-rc.1+x", "1.0.0-rc.1", 0},
    };
    for (const auto& c : cases) {
        auto a = up::parse_version(c.a);
        auto b = up::parse_version(c.b);
        ASSERT_TRUE(a && b) << c.a << " / " << c.b;
        EXPECT_EQ(sign(up::compare_versions(*a, *b)), c.order) << c.a << " vs " << c.b;
        // Swapping the operands must flip the sign, and equal pairs must stay 0.
        EXPECT_EQ(sign(up::compare_versions(*b, *a)), -c.order) << c.b << " vs " << c.a;
    }
}

// Leading zeros in numeric parts, empty identifiers, a missing part, stray characters and a part
// too large for its number must all be rejected.
TEST(VersionComparison, RefusesMalformedVersions) {
    for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01",
                             "1.2.3-a..b", "1.2.3+", "1.2.3-a_b", " 1.2.3", "1.2.x", "-1.2.3",
                             "99999999999999999999999.0.0"}) {
        EXPECT_FALSE(up::parse_version(text)) << '"' << text << '"';
    }
    // A hyphen inside an identifier, a lone 0 and hex-like build metadata are all valid.
    EXPECT_TRUE(up::parse_version("1.2.3-0.a-b.9+exp.sha.5114f85"));
}

// The notes hold a JSON \n escape, which the reader must turn into a real newline (see the check
// on notes below). The one platform key is the only place a package is listed.
std::string manifest(const std::string& version, const std::string& platform = "linux-x86_64") {
    return R"({"version":")" + version + R"(","notes":"修复\n改进","pub_date":"2026-12-01T08:00:00Z",)" +
           R"("platforms":{")" + platform + R"(":{"url":"https://example.invalid/p.tar.gz","signature":"c2ln"}}})";
}

TEST(ReleaseManifest, OffersOnlyANewerVersionForThisPlatform) {
    const struct {
        const char* label;
        std::string body;
        bool offered;
    } cases[] = {
        {"newer", manifest("0.1.4"), true},
        {"newer pre-release of the next minor", manifest("0.2.0-beta.1"), true},
        {"same", manifest("0.1.3"), false},
        {"same with build metadata", manifest("0.1.3+7"), false},
        {"older", manifest("0.1.2"), false},
        {"pre-release of the running version", manifest("0.1.3-rc.1"), false},
        {"newer for another platform only", manifest("0.2.0", "windows-x86_64"), false},
    };
    for (const auto& c : cases) {
        // The outer result fails only for a damaged body; an empty inner optional means there is
        // nothing newer for this platform.
        auto offer = up::read_manifest(c.body, "0.1.3", "linux-x86_64");
        ASSERT_TRUE(offer) << c.label << ": " << offer.error();
        EXPECT_EQ(offer->has_value(), c.offered) << c.label;
    }
    auto offer = up::read_manifest(manifest("0.2.0"), "0.1.3", "linux-x86_64");
    EXPECT_EQ((*offer)->notes, "修复\n改进");
    EXPECT_EQ((*offer)->url, "https://example.invalid/p.tar.gz");
    // raw keeps fields the offer does not name, such as pub_date.
    EXPECT_EQ((*offer)->raw["pub_date"], "2026-12-01T08:00:00Z");
}

TEST(ReleaseManifest, DamagedManifestsFailInWordsOutsideTheNetworkAndConfigurationPatterns) {
    const char* bodies[] = {
        "",
        "[1]",
        "{\"version\": \"next\"}",
        "{\"version\": 5}",
        "{\"version\": \"0.2.0\"}",
        "{\"version\": \"0.2.0\", \"platforms\": {\"linux-x86_64\": {\"url\": \"https://x\"}}}",
        "{\"version\": \"0.2.0\", \"platforms\": {\"linux-x86_64\": \"https://x\"}}",
    };
    for (const char* body : bodies) {
        auto offer = up::read_manifest(body, "0.1.3", "linux-x86_64");
        ASSERT_FALSE(offer) << body;
        // The page reads these words as network or configuration problems; a bad manifest is neither.
        EXPECT_EQ(offer.error().find("url"), std::string::npos) << offer.error();
        EXPECT_EQ(offer.error().find("network"), std::string::npos) << offer.error();
        EXPECT_EQ(offer.error().find("request"), std::string::npos) << offer.error();
    }
}

}  // namespace
