/*
 * Reads the release manifest and decides whether it offers this program an update. Versions are
 * compared before the platforms are looked at, so an equal or older release gives no offer even
 * when the rest of the manifest is malformed. Past that, a missing entry for this platform still
 * gives no offer, while a missing platform list, a non-object entry, or an entry without url or
 * signature is a failure.
 */
#include "services/updater/manifest.h"

#include "services/updater/version.h"
#include "support/json_depth.h"

namespace quillharbor::services::updater {

namespace {

using Json = nlohmann::ordered_json;

// A missing key or a non-string value gives an empty string, which callers treat as absent.
std::string text_or_empty(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Chosen at compile time from the target architecture; a key a manifest does not list gives no
// offer rather than an error.
std::string_view platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

Result<std::optional<ReleaseOffer>> read_manifest(std::string_view body, std::string_view running,
                                                   std::string_view platform) {
    // A discarded value marks text that did not parse.
    Json manifest = parse_bounded_json<Json>(body);
    if (manifest.is_discarded() || !manifest.is_object()) return fail("the release manifest is not a JSON object");
    const std::string version = text_or_empty(manifest, "version");
    const auto offered = parse_version(version);
    if (!offered) return fail("the release manifest names no valid semantic version");
    const auto current = parse_version(running);
    // An unparseable own version is a failure, not a reason to skip the update.
    if (!current) return fail("this program's own version is not a semantic version");
    // Never a downgrade, never the same version again.
    if (compare_versions(*offered, *current) <= 0) return std::optional<ReleaseOffer>();

    auto platforms = manifest.find("platforms");
    if (platforms == manifest.end() || !platforms->is_object()) {
        return fail("the release manifest has no platform list");
    }
    auto entry = platforms->find(std::string(platform));
    // A release without a build for this platform is not an error: no offer.
    if (entry == platforms->end()) return std::optional<ReleaseOffer>();
    if (!entry->is_object()) return fail("the release manifest's entry for this platform is not an object");

    ReleaseOffer offer;
    offer.version = version;
    offer.notes = text_or_empty(manifest, "notes");
    offer.pub_date = text_or_empty(manifest, "pub_date");
    offer.url = text_or_empty(*entry, "url");
    offer.signature = text_or_empty(*entry, "signature");
    if (offer.url.empty()) return fail("the release manifest's entry for this platform names no package");
    if (offer.signature.empty()) return fail("the release manifest's entry for this platform has no signature");
    // Moved only after every field has been copied out of it.
    offer.raw = std::move(manifest);
    return std::optional<ReleaseOffer>(std::move(offer));
}

}  // namespace quillharbor::services::updater
