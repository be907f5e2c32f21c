/*
 * Turns a request path into a served asset from the packed table. `find_asset` picks the key,
 * `decompress_asset` Brotli-decodes its bytes to the recorded plain size, and `content_type_for`
 * maps the key's extension. For HTML, `serve_page_request` builds the security policy from the
 * table's global script hashes plus those listed for that document.
 */
#include "shell/page_server.h"

#include <brotli/decode.h>

#include <vector>

#include "config/app_config.h"

namespace quillharbor::shell {

namespace {

// Linear scan; with duplicate keys the first wins.
const config::PageAsset* lookup(const config::PageAssetTable& table, std::string_view key) {
    for (const auto& asset : table.assets) {
        if (asset.key == key) return &asset;
    }
    return nullptr;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// "/guide" tries "/guide", "/guide.html", "/guide/index.html", then "/index.html"; "/docs/" tries
// "/docs/index.html" third without doubling the slash. An empty path goes straight to
// "/index.html", and null means that fallback is missing too.
const config::PageAsset* find_asset(const config::PageAssetTable& table, std::string_view path) {
    if (!path.empty()) {
        if (auto* asset = lookup(table, path)) return asset;
        if (auto* asset = lookup(table, std::string(path) + ".html")) return asset;
        std::string nested(path);
        if (!ends_with(nested, "/")) nested += '/';
        nested += "index.html";
        if (auto* asset = lookup(table, nested)) return asset;
    }
    return lookup(table, "/index.html");
}

std::string content_type_for(std::string_view key) {
    // The last dot decides: "app.min.js" gives "js". The match is case-sensitive, so "LOGO.PNG"
    // and names without a dot get the octet-stream type.
    const auto dot = key.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : key.substr(dot + 1);
    if (ext == "html") return "text/html";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "css") return "text/css";
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "json") return "application/json";
    if (ext == "woff2") return "font/woff2";
    if (ext == "ico") return "image/x-icon";
    return "application/octet-stream";
}

Result<std::string> decompress_asset(const config::PageAsset& asset) {
    // The buffer holds exactly the recorded size: a stream that decodes longer fails in the
    // decoder, and one that decodes shorter fails the size check.
    std::string plain(asset.plain_size, '\0');
    size_t size = plain.size();
    const auto status = BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<uint8_t*>(plain.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset.plain_size) {
        return fail("damaged page asset " + std::string(asset.key));
    }
    return plain;
}

Result<ServedAsset> serve_page_request(const config::PageAssetTable& table, std::string_view path) {
    const config::PageAsset* asset = find_asset(table, path);
    if (asset == nullptr) return fail("the page has no document");
    auto body = decompress_asset(*asset);
    if (!body) return fail(body.error());
    ServedAsset served;
    served.key = std::string(asset->key);
    served.content_type = content_type_for(asset->key);
    served.body = std::move(*body);
    if (served.content_type == "text/html") {
        // Views into the table: the global hashes first, then the hashes of every per-document
        // entry whose key equals this asset's.
        std::vector<std::string_view> hashes(table.global_script_hashes.begin(), table.global_script_hashes.end());
        for (const auto& document : table.document_script_hashes) {
            if (document.key == asset->key) hashes.insert(hashes.end(), document.hashes.begin(), document.hashes.end());
        }
        served.security_policy = config::security_policy(hashes);
    }
    return served;
}

}  // namespace quillharbor::shell
