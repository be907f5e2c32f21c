#pragma once
// The release manifest at the update endpoint:
//   {"version": "0.2.0", "notes": "...", "pub_date": "2026-12-01T08:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace quillharbor::services::updater {

struct ReleaseOffer {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature;
    nlohmann::ordered_json raw;  // the manifest as received
};

// This machine's key in "platforms".
std::string_view platform_key();

// The offer when the manifest names a version strictly newer than `running` with an entry
// for `platform`; nothing when it does not.
Result<std::optional<ReleaseOffer>> read_manifest(std::string_view body, std::string_view running,
                                                   std::string_view platform);

}  // namespace quillharbor::services::updater
