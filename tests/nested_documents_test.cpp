// Documents from outside that nest far too deeply: a small file of a hundred thousand brackets
// must be refused with each document's own failure, never parsed into something whose copy or
// print would run out of stack.
#include <sys/stat.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "data_directory.h"
#include "services/store.h"
#include "services/updater/manifest.h"
#include "support/atomic_file.h"
#include "support/json_depth.h"
#include "test_files.h"

using namespace quillharbor;

namespace {

constexpr std::size_t kDeep = 100'000;

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonDepth, CountsBracketsOutsideStringsOnly) {
    struct Case {
        std::string text;
        std::size_t limit;
        bool within;
    } cases[] = {
        {nested(3), 3, true},
        {nested(4), 3, false},
        {R"({"a":{"b":[1]}})", 3, true},
        {R"({"a":{"b":[[1]]}})", 3, false},
        {R"(["[[[[", "{{{{"])", 1, true},
        {R"(["\"[[[["])", 1, true},
        {R"(["\\", [[]]])", 2, false},
        {"[][][][]", 1, true},
        {"]]]]" + nested(2), 2, true},
        {"", 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_nesting_within(c.text, c.limit), c.within) << c.text;
    }
    EXPECT_TRUE(json_nesting_within(nested(kMaxJsonDepth)));
    EXPECT_FALSE(json_nesting_within(nested(kMaxJsonDepth + 1)));
}

class NestedDocuments : public ::testing::Test {
protected:
    testfiles::TempFolder folder_{"qh-nested"};
};

TEST_F(NestedDocuments, EachDocumentRefusesDeepNestingWithItsOwnFailure) {
    const std::string root = folder_.path();
    // Each kind: its document with `inner` put where any value may stand, and what reading it
    // answers ("" when it is accepted).
    struct Kind {
        const char* label;
        std::function<std::string(const std::string& inner)> document;
        std::function<std::string(const std::string& document)> read;
        std::string refusal;
        std::size_t depth = kDeep;
        std::size_t size_cap = 0;  // beyond it the file is refused for its size alone
    } kinds[] = {
        {"release manifest",
         [](const std::string& inner) {
             return R"({"version":"9.0.0","platforms":{"linux-x86_64":{"url":"https://example.invalid/p.tar",)"
                    R"("signature":"s"}},"extra":)" + inner + "}";
         },
         [](const std::string& document) {
             auto read = services::updater::read_manifest(document, "0.1.3", "linux-x86_64");
             return read ? std::string() : read.error();
         },
         "the release manifest is not a JSON object", kDeep, 1024u * 1024u},
        {"location document",
         [](const std::string& inner) { return R"({"path":"/data/folder","extra":)" + inner + "}"; },
         [&root](const std::string& document) {
             const std::string file = root + "/data-location.json";
             testfiles::write_text(file, document);
             return read_location_record(file) ? std::string() : std::string("unusable");
         },
         "unusable", 30'000, kLocationDocumentLimit},
        {"settings store",
         [](const std::string& inner) { return R"({"theme":"dark","extra":)" + inner + "}"; },
         [&root](const std::string& document) {
             testfiles::write_text(root + "/settings.json", document);
             services::StoreService store(root);
             services::Outcome outcome = services::Outcome::failure("<no answer>");
             store.invoke({"load", services::Json{{"path", "settings.json"}}, "main"},
                          [&](services::Outcome o) { outcome = std::move(o); });
             return outcome.ok ? std::string() : outcome.error;
         },
         "无法读取存储文件“" + root + "/settings.json”：内容不是有效的 JSON，文件已损坏，保持原样未被改动", kDeep, 1024u * 1024u},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.label);
        // The document's own object is one level; the limit itself is still read.
        EXPECT_EQ(kind.read(kind.document(nested(kMaxJsonDepth - 1))), "");
        const std::string deep = kind.document(nested(kind.depth));
        ASSERT_LT(deep.size(), kind.size_cap) << "a small file, under its size cap";
        EXPECT_EQ(kind.read(kind.document(nested(kMaxJsonDepth))), kind.refusal);
        EXPECT_EQ(kind.read(deep), kind.refusal);
        // Brackets inside a text are not nesting.
        EXPECT_EQ(kind.read(kind.document("\"" + std::string(kind.depth, '[') + "\"")), "");
    }
}

}  // namespace
