#pragma once
// The packed page: the page build's files, Brotli-compressed at build time into a table
// whose keys are the request paths.
#include <cstddef>
#include <span>
#include <string_view>

namespace quillharbor::config {

struct PageAsset {
    std::string_view key;         // request path, e.g. "/index.html"
    const unsigned char* data;    // Brotli stream
    std::size_t size;             // stored bytes
    std::size_t plain_size;       // bytes once decompressed
};

struct DocumentScriptHashes {
    std::string_view key;                       // an HTML document's key
    std::span<const std::string_view> hashes;   // "'sha256-…'" sources for that document
};

struct PageAssetTable {
    std::span<const PageAsset> assets;
    // Script hashes added to the policy of every document, and those of single documents.
    std::span<const std::string_view> global_script_hashes;
    std::span<const DocumentScriptHashes> document_script_hashes;
};

// Defined in the generated asset table that the packer writes.
PageAssetTable packed_page();

}  // namespace quillharbor::config
