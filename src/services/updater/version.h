#pragma once
// Semantic versions (2.0.0) as release manifests carry them: MAJOR.MINOR.PATCH with an
// optional pre-release after "-" and build metadata after "+".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillharbor::services::updater {

struct SemanticVersion {
    unsigned long long major = 0;
    unsigned long long minor = 0;
    unsigned long long patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
    std::string build;                     // ignored by comparison
};

// Nothing for a text that is not a semantic version (leading zeros, empty identifiers,
// characters outside [0-9A-Za-z-], a "v" prefix).
std::optional<SemanticVersion> parse_version(std::string_view text);

// Precedence: negative, zero or positive. Build metadata does not count.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace quillharbor::services::updater
