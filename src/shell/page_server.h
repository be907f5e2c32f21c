#pragma once
// Answers the page's requests from the packed asset table.
#include <optional>
#include <string>
#include <string_view>

#include "config/page_assets.h"
#include "support/result.h"

namespace quillharbor::shell {

struct ServedAsset {
    std::string key;           // the asset that answered
    std::string content_type;
    std::string body;          // decompressed bytes
    std::optional<std::string> security_policy;  // sent with HTML documents only
};

// Finds the asset for a request path: the exact key, then with ".html", then followed by
// "/index.html", then "/index.html" itself. Nullopt only when the table has no document.
const config::PageAsset* find_asset(const config::PageAssetTable& table, std::string_view path);

std::string content_type_for(std::string_view key);

Result<std::string> decompress_asset(const config::PageAsset& asset);

Result<ServedAsset> serve_page_request(const config::PageAssetTable& table, std::string_view path);

}  // namespace quillharbor::shell
