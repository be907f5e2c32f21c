// The JSON string literal that the location documents and every SQL answer write by hand:
// what the standard parser reads back, with only what must be escaped escaped; and a JSON text
// put in ASCII for the web view, which must read as the same document.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "support/json_string.h"

using namespace quillharbor;

namespace {

TEST(JsonString, EscapesOnlyWhatMustBeAndReadsBackAsWritten) {
    struct Case {
        std::string text;
        std::string literal;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"/home/用户/栖羽台 数据", "\"/home/用户/栖羽台 数据\""},
        {"say \"hi\"\\now", R"("say \"hi\"\\now")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("a\0b", 3) + "\x01\x1f", R"("a\u0000b\u0001\u001f")"},
        {"\x7f/", "\"\x7f/\""},
        {"tail\"", R"("tail\"")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.literal);
        EXPECT_EQ(json_string_literal(c.text), c.literal);
        std::string appended = "[";
        append_json_string_literal(appended, c.text);
        EXPECT_EQ(appended, "[" + c.literal);
        EXPECT_EQ(nlohmann::json::parse(c.literal).get<std::string>(), c.text);
    }
}


TEST(JsonTextInAscii, EscapesEveryCharacterBeyondAsciiAndReadsAsTheSameDocument) {
    struct Case {
        std::string text;
        std::string ascii;
    };
    const Case cases[] = {
        {R"({"ok":true,"value":[1,"a\"b"]})", R"({"ok":true,"value":[1,"a\"b"]})"},
        {"", ""},
        {R"(["写周报 1"])", R"(["\u5199\u5468\u62a5 1"])"},
        {"{\"caf\xc3\xa9\":\"\xc3\xa9\"}", R"({"caf\u00e9":"\u00e9"})"},
        // Beyond U+FFFF: a surrogate pair, as JSON writes it.
        {"[\"\xf0\x9f\x98\x80!\"]", R"(["\ud83d\ude00!"])"},
        {"[\"\xef\xbf\xbf\xe2\x80\xa8\"]", R"(["\uffff\u2028"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ascii);
        const std::string ascii = json_text_in_ascii(c.text);
        EXPECT_EQ(ascii, c.ascii);
        if (!c.text.empty()) {
            EXPECT_EQ(nlohmann::json::parse(ascii), nlohmann::json::parse(c.text));
        }
    }
}

TEST(JsonTextInAscii, AnIllFormedByteReadsAsTheReplacementCharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {"[\"a\xff" "b\"]", R"(["a\ufffdb"])"},
        {"[\"\xc0\xaf\"]", R"(["\ufffd\ufffd"])"},              // overlong
        {"[\"\xed\xa0\x80\"]", R"(["\ufffd\ufffd\ufffd"])"},  // a surrogate written out
        {"[\"\xe5\x86", R"(["\ufffd)"},                          // cut off at the end: one, as to_valid_utf8
    };
    for (const auto& [text, ascii] : cases) {
        SCOPED_TRACE(ascii);
        EXPECT_EQ(json_text_in_ascii(text), ascii);
    }
}

}  // namespace
