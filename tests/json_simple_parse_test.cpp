// The quick reader of the page's messages: whatever it reads must be exactly the document the
// full parser makes (types, member order, the last of two equal keys), and whatever it cannot
// read it must leave to the full parser rather than refuse.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

#include "support/json_simple_parse.h"

using namespace quillharbor;
using Json = nlohmann::ordered_json;

namespace {

// operator== holds 1 and 1u equal, and objects of other member orders too: this does not.
bool same(const Json& a, const Json& b) {
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        auto x = a.begin();
        auto y = b.begin();
        for (; x != a.end(); ++x, ++y) {
            if (x.key() != y.key() || !same(x.value(), y.value())) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same(a[i], b[i])) return false;
        }
        return true;
    }
    return a == b;
}

// Nothing, or what the full parser makes of the same text.
::testing::AssertionResult agrees(const std::string& text) {
    const auto quick = parse_simple_json(text);
    if (!quick) return ::testing::AssertionSuccess();
    const Json full = Json::parse(text, nullptr, false);
    if (full.is_discarded()) return ::testing::AssertionFailure() << "read what the full parser refuses";
    if (!same(*quick, full)) {
        return ::testing::AssertionFailure() << "read " << quick->dump() << ", the full parser " << full.dump();
    }
    return ::testing::AssertionSuccess();
}

TEST(JsonSimpleParse, ReadsThePagesUsualMessagesAsTheFullParserDoes) {
    const std::string key(64, 'a');
    const std::vector<std::string> texts = {
        R"({"name":"plugin:sql|select","args":{"db":"sqlite:/home/u/.local/share/q/quillharbor.db","query":"SELECT 1","values":[]},"key":")" +
            key + "\"}",
        R"({"name":"plugin:sql|execute","args":{"db":"sqlite:x","query":"UPDATE items SET title = $1 WHERE id = $2","values":["事项 1\n记得带上上周的数据和图表。","item-7",null,true,false,0,-0,42,-17,123456789012345678,-123456789012345678]},"key":"k"})",
        R"({"name":"app_version"})",
        " \t\r\n{ \"a\" : [ 1 , { } , [ ] , \"\" ] } \n",
        R"({"a":1,"b":2,"a":{"c":3}})",  // a key twice: first place, last value
        R"({"a":{"x":1},"a":[2]})",
        R"("\"\\\/\b\f\n\r\t")",
        R"([1,-1,0,"😀","é","\u00e9"])",  // a \u escape: left to the full parser
        "42", "-0", "true", "null", R"("")", "[]", "{}",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(agrees(text));
    }
    // The quick path is worth having only if it takes these: a text it never reads would leave
    // every message to the slow parser unseen.
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_TRUE(parse_simple_json(texts[i]).has_value());
    }
}

TEST(JsonSimpleParse, LeavesToTheFullParserWhatItCannotRead) {
    const std::vector<std::string> texts = {
        "", " ", "{", "}", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{a:1}", "[1 2]", "01", "-", "-01", "1.5", "1e3", "2E-1",
        "1234567890123456789", "-1234567890123456789", "18446744073709551616", "tru", "nul", "falsey", "[1]x", "{} {}",
        "\"\\u0041\"", "\"\\x\"", "\"a\nb\"", std::string("\"a\0b\"", 5), "\"\x7f\"", "\"\xc3\"", "\"\xc0\xaf\"",
        "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\xef\xbb\xbf{}", "\"open", "[\"a\\\"]", "{\"a\":1}/*x*/", "\v{}",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(agrees(text));
    }
    EXPECT_FALSE(parse_simple_json("1.5").has_value());
    EXPECT_FALSE(parse_simple_json("\"\xc3\"").has_value());
    EXPECT_FALSE(parse_simple_json(std::string(65, '[') + std::string(65, ']')).has_value());
    EXPECT_TRUE(parse_simple_json(std::string(64, '[') + std::string(64, ']')).has_value());
}

// Texts made of JSON's own pieces, shuffled: most are broken somewhere, many are not.
TEST(JsonSimpleParse, AgreesWithTheFullParserOnShuffledPieces) {
    const std::vector<std::string> pieces = {
        "{", "}", "[", "]", ",", ":", "\"", "\"a\"", "\"k\"", "\"é\"", "\xe4", "\\", "\\n", "\\u0041", "\\\"", "0", "7",
        "-", "12", ".", "e", "true", "false", "null", " ", "\n", "x", "\"\"", "\x01",
    };
    std::mt19937 random(21);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 14);
    int read = 0;
    for (int round = 0; round < 60000; ++round) {
        std::string text;
        for (int n = length(random); n > 0; --n) text += pieces[pick(random)];
        SCOPED_TRACE(text);
        ASSERT_TRUE(agrees(text));
        if (parse_simple_json(text)) ++read;
    }
    // Enough of them valid to have tested the reading, not only the giving up.
    EXPECT_GT(read, 1000);
}

}  // namespace
