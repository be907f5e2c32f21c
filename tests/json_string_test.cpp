// The JSON string literal that the location documents and every SQL answer write by hand:
// what the standard parser reads back, with only what must be escaped escaped.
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

}  // namespace
