// Serving the page from the asset table: lookup order, content types, the policy header, broken
// streams, and the packed page against the page build it was made from.
#include <brotli/encode.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "config/page_assets.h"
#include "shell/page_server.h"

using namespace quillharbor;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// The size is both the buffer's capacity on entry and the written length on return.
// BrotliEncoderMaxCompressedSize returns 0 when it cannot give a bound, so a margin over the input
// size is used then. The result is trimmed to the bytes actually written.
std::string brotli(const std::string& plain) {
    size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    if (size == 0) size = plain.size() + 1024;
    std::string out(size, '\0');
    const bool ok = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                          plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                          reinterpret_cast<uint8_t*>(out.data()));
    if (!ok) throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

// Reads the whole file in binary mode, so the bytes compare exactly with the decompressed asset.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A table built by hand; the compressed streams live as long as the table.
class HandTable {
public:
    // Compresses the text and records its original length as the asset's plain size.
    void add(std::string key, const std::string& plain) { add_stream(std::move(key), brotli(plain), plain.size()); }

    // Keys and streams are held through unique_ptr so their characters stay at a fixed address
    // when the vectors grow. The table's keys and data pointers point into them.
    void add_stream(std::string key, std::string stream, size_t plain_size) {
        keys_.push_back(std::make_unique<std::string>(std::move(key)));
        streams_.push_back(std::make_unique<std::string>(std::move(stream)));
        plain_sizes_.push_back(plain_size);
    }

    // The asset list is rebuilt on every call from the owned strings. The hash lists are moved
    // into members, so the returned table's parts stay valid only while this HandTable lives.
    config::PageAssetTable table(std::vector<std::string_view> global = {},
                                 std::vector<config::DocumentScriptHashes> documents = {}) {
        assets_.clear();
        for (size_t i = 0; i < keys_.size(); ++i) {
            assets_.push_back({*keys_[i], reinterpret_cast<const unsigned char*>(streams_[i]->data()),
                               streams_[i]->size(), plain_sizes_[i]});
        }
        global_ = std::move(global);
        documents_ = std::move(documents);
        return {assets_, global_, documents_};
    }

private:
    std::vector<std::unique_ptr<std::string>> keys_;
    std::vector<std::unique_ptr<std::string>> streams_;
    std::vector<size_t> plain_sizes_;
    std::vector<config::PageAsset> assets_;
    std::vector<std::string_view> global_;
    std::vector<config::DocumentScriptHashes> documents_;
};

// Each key gets a body naming it, so the body served shows which asset was picked.
std::string body_of(const std::string& key) { return "<!-- " + key + " -->"; }

class HandTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The keys are chosen to collide: "/guide" exists exactly and with both suffixes, and
        // "/about" exists only with them.
        for (const char* key : {"/index.html", "/guide", "/guide.html", "/guide/index.html", "/about.html",
                                "/about/index.html", "/docs/index.html", "/app.js", "/style.css", "/logo.png",
                                "/photo.jpg", "/icon.svg"}) {
            files_.add(key, body_of(key));
        }
        files_.add("/empty.js", "");
    }

    HandTable files_;
};

TEST_F(HandTableTest, LookupOrder) {
    const auto table = files_.table();
    struct Case {
        std::string path;
        std::string key;
    };
    const Case cases[] = {
        {"/guide", "/guide"},              // the exact key before anything else
        {"/guide.html", "/guide.html"},
        {"/about", "/about.html"},         // ".html" before "/index.html"
        {"/docs", "/docs/index.html"},
        {"/app.js", "/app.js"},
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/missing", "/index.html"},
        {"/missing.js", "/index.html"},
        {"/settings", "/index.html"},
        {"/APP.JS", "/index.html"},        // keys are matched exactly
        {"/docs/index", "/docs/index.html"},
    };
    // Tracing "/about": there is no exact key, and "/about.html" is tried before
    // "/about/index.html". "/docs/index" finds "/docs/index.html" through the ".html" step. Every
    // path with no match, including "" and a wrongly cased key, falls back to the document.
    for (const auto& c : cases) {
        SCOPED_TRACE('"' + c.path + '"');
        // find_asset and serve_page_request must agree on the key for every path.
        const config::PageAsset* asset = shell::find_asset(table, c.path);
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(asset->key, c.key);
        auto served = shell::serve_page_request(table, c.path);
        ASSERT_TRUE(served) << served.error();
        EXPECT_EQ(served->key, c.key);
        EXPECT_EQ(served->body, body_of(c.key));
    }
}

TEST_F(HandTableTest, ContentTypeByExtensionAndPolicyOnlyOnHtml) {
    const std::string_view global[] = {"'sha256-global'"};
    const std::string_view about[] = {"'sha256-about'"};
    // Every HTML page gets the global hash. Only the document listed, "/about.html", adds its own
    // hash after it.
    const auto table = files_.table({global[0]}, {{"/about.html", about}});
    struct Case {
        std::string path;
        std::string content_type;
        std::optional<std::vector<std::string_view>> hashes;  // the policy's hashes, or no policy
    };
    const Case cases[] = {
        {"/index.html", "text/html", std::vector<std::string_view>{"'sha256-global'"}},
        {"/about.html", "text/html", std::vector<std::string_view>{"'sha256-global'", "'sha256-about'"}},
        {"/app.js", "text/javascript", std::nullopt},
        {"/style.css", "text/css", std::nullopt},
        {"/logo.png", "image/png", std::nullopt},
        {"/photo.jpg", "image/jpeg", std::nullopt},
        {"/icon.svg", "image/svg+xml", std::nullopt},
        {"/guide", "application/octet-stream", std::nullopt},
        {"/empty.js", "text/javascript", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The type comes from the extension alone. "/guide" has none and gets
        // application/octet-stream even though the asset exists.
        EXPECT_EQ(shell::content_type_for(c.path), c.content_type);
        auto served = shell::serve_page_request(table, c.path);
        ASSERT_TRUE(served) << served.error();
        EXPECT_EQ(served->key, c.path);
        EXPECT_EQ(served->content_type, c.content_type);
        // An empty file compresses and decodes back to an empty body, which is still a success.
        EXPECT_EQ(served->body, c.path == "/empty.js" ? "" : body_of(c.path));
        if (c.hashes) {
            ASSERT_TRUE(served->security_policy.has_value());
            EXPECT_EQ(*served->security_policy, config::security_policy(*c.hashes));
        } else {
            EXPECT_FALSE(served->security_policy.has_value());
        }
    }
}

TEST(PageServer, DamagedStreamsFailWithoutCrashing) {
    const std::string plain(4096, 'q');
    const std::string good = brotli(plain);
    HandTable files;
    files.add_stream("/index.html", "\xff\xfe not brotli at all \x00\x01"s, 64);
    files.add_stream("/truncated.js", good.substr(0, good.size() / 2), plain.size());
    // Decoding is checked against the recorded plain size in both directions, so a stream that is
    // valid but of the wrong length is an error.
    files.add_stream("/longer.js", good, plain.size() - 1);   // decodes to more than its recorded size
    files.add_stream("/shorter.js", good, plain.size() + 1);  // decodes to less
    files.add_stream("/nothing.js", "", 10);
    const auto table = files.table();
    // "/" fails too, because it falls back to the damaged "/index.html" and is not passed over to
    // another asset.
    for (const char* path : {"/index.html", "/truncated.js", "/longer.js", "/shorter.js", "/nothing.js", "/"}) {
        SCOPED_TRACE(path);
        auto served = shell::serve_page_request(table, path);
        EXPECT_FALSE(served);
        if (!served) {
            // Each failure must carry a message.
            EXPECT_FALSE(served.error().empty());
        }
    }
}

// Without "/index.html" there is nothing to fall back to: an unknown path finds nothing and "/"
// fails, while an exact key is still served.
TEST(PageServer, TableWithoutDocument) {
    HandTable files;
    files.add("/app.js", "x");
    const auto table = files.table();
    EXPECT_EQ(shell::find_asset(table, "/missing"), nullptr);
    EXPECT_FALSE(shell::serve_page_request(table, "/"));
    EXPECT_TRUE(shell::serve_page_request(table, "/app.js"));
}

// The packed page, against the page build it was packed from.
class PackedPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Keys are formed as "/" plus the path relative to the build folder with forward slashes,
        // the same form the packed table uses.
        dist_ = QH_PAGE_DIST;
        ASSERT_TRUE(fs::exists(dist_ / "index.html")) << dist_;
        for (const auto& entry : fs::recursive_directory_iterator(dist_)) {
            if (entry.is_regular_file()) files_["/" + fs::relative(entry.path(), dist_).generic_string()] = entry.path();
        }
    }

    fs::path dist_;
    std::map<std::string, fs::path> files_;  // key -> file of the page build
    config::PageAssetTable page_ = config::packed_page();
};

TEST_F(PackedPageTest, EveryBuiltFileIsPackedUnchanged) {
    // Equal counts plus every built file being found means the table has no asset beyond the
    // build's files, unless two assets share a key.
    EXPECT_EQ(page_.assets.size(), files_.size());
    for (const auto& [key, path] : files_) {
        SCOPED_TRACE(key);
        const config::PageAsset* asset = nullptr;
        for (const auto& candidate : page_.assets) {
            if (candidate.key == key) asset = &candidate;
        }
        ASSERT_NE(asset, nullptr) << "not packed";
        auto plain = shell::decompress_asset(*asset);
        ASSERT_TRUE(plain) << plain.error();
        // The recorded plain size must equal the built file's size, as well as the decoded bytes
        // matching.
        EXPECT_EQ(asset->plain_size, fs::file_size(path));
        // EXPECT_TRUE on the comparison keeps a failure from printing both whole files.
        EXPECT_TRUE(*plain == read_file(path)) << "packed bytes differ from the page build";
    }
}

TEST_F(PackedPageTest, DocumentAndFallback) {
    const std::string document = read_file(dist_ / "index.html");
    // Nested unknown paths such as "/launcher/new" fall back to the document as well.
    for (const char* path : {"/index.html", "/", "", "/settings", "/launcher/new"}) {
        SCOPED_TRACE(path);
        auto served = shell::serve_page_request(page_, path);
        ASSERT_TRUE(served) << served.error();
        EXPECT_EQ(served->key, "/index.html");
        EXPECT_EQ(served->content_type, "text/html");
        EXPECT_TRUE(served->body == document);
        ASSERT_TRUE(served->security_policy.has_value());
        // The document's policy is made from the global hashes only.
        EXPECT_EQ(*served->security_policy, config::security_policy(page_.global_script_hashes));
    }
}

TEST_F(PackedPageTest, ScriptAndStylesheetTheDocumentLoads) {
    const std::string document = read_file(dist_ / "index.html");
    std::smatch script, stylesheet;
    // The script and stylesheet names are taken from the built document, so the test follows
    // whatever file names the build gave them.
    ASSERT_TRUE(std::regex_search(document, script, std::regex(R"re(src="(/assets/[^"]+\.js)")re")));
    ASSERT_TRUE(std::regex_search(document, stylesheet, std::regex(R"re(href="(/assets/[^"]+\.css)")re")));
    struct Case {
        std::string key;
        std::string content_type;
    };
    const Case cases[] = {{script[1], "text/javascript"}, {stylesheet[1], "text/css"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto served = shell::serve_page_request(page_, c.key);
        ASSERT_TRUE(served) << served.error();
        EXPECT_EQ(served->key, c.key);
        EXPECT_EQ(served->content_type, c.content_type);
        EXPECT_FALSE(served->security_policy.has_value());
        // substr(1) drops the leading slash. Joining an absolute path would replace dist_ instead
        // of going below it.
        EXPECT_TRUE(served->body == read_file(dist_ / c.key.substr(1)));
    }
}

}  // namespace
