/*
 * Parses semantic-version text into SemanticVersion and orders two versions by precedence.
 * parse_version removes the build metadata after the first "+", then the pre-release after the
 * first "-" of what is left, and finally reads the three numeric core fields. The helpers above
 * check digit runs and identifier characters and split on dots. compare_versions relies on what
 * parsing guarantees: numeric pre-release identifiers have no leading zeros, so their lengths
 * order them.
 */
#include "services/updater/version.h"

#include <charconv>

namespace quillharbor::services::updater {

namespace {

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool identifier_chars(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// A core number must be digits only with no leading zero ("0" passes, "07" does not) and must fit
// in unsigned long long. A value past that range makes from_chars report an error, so it is
// refused rather than wrapped.
std::optional<unsigned long long> numeric(std::string_view text) {
    if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    unsigned long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Always returns at least one part. Empty text gives one empty part, and "1..2" gives "1", "",
// "2"; the identifier checks then refuse the empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

}  // namespace

std::optional<SemanticVersion> parse_version(std::string_view text) {
    SemanticVersion version;
    if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
        const std::string_view build = text.substr(plus + 1);
        // Build identifiers may have leading zeros; only their characters are checked.
        for (auto part : split(build, '.')) {
            if (!identifier_chars(part)) return std::nullopt;
        }
        version.build = std::string(build);
        text = text.substr(0, plus);
    }
    // Only the first dash ends the core, so "1.0.0-alpha-1" has the single pre-release identifier
    // "alpha-1".
    if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            if (!identifier_chars(part)) return std::nullopt;
            if (all_digits(part) && part.size() > 1 && part.front() == '0') return std::nullopt;
            version.pre_release.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = numeric(core[0]);
    auto minor = numeric(core[1]);
    auto patch = numeric(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
    auto order = [](unsigned long long x, unsigned long long y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = order(a.major, b.major)) return c;
    if (int c = order(a.minor, b.minor)) return c;
    if (int c = order(a.patch, b.patch)) return c;
    // A release outranks any of its pre-releases.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        return a.pre_release.empty() == b.pre_release.empty() ? 0 : (a.pre_release.empty() ? 1 : -1);
    }
    const size_t common = std::min(a.pre_release.size(), b.pre_release.size());
    for (size_t i = 0; i < common; ++i) {
        const auto& x = a.pre_release[i];
        const auto& y = b.pre_release[i];
        const bool x_num = all_digits(x);
        const bool y_num = all_digits(y);
        if (x_num && y_num) {
            // Equal-length digit strings without leading zeros compare as numbers.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (int c = x.compare(y)) return c < 0 ? -1 : 1;
        } else if (x_num != y_num) {
            // Numeric identifiers rank below alphanumeric ones, so "1.0.0-1" < "1.0.0-a".
            return x_num ? -1 : 1;
        } else if (int c = x.compare(y)) {
            return c < 0 ? -1 : 1;
        }
    }
    // When all shared identifiers are equal, the longer list ranks higher, so "1.0.0-alpha" <
    // "1.0.0-alpha.1".
    return order(a.pre_release.size(), b.pre_release.size());
}

}  // namespace quillharbor::services::updater
