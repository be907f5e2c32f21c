// Reading and writing the location documents: {"path": "<folder>"}, written atomically.
#include "data_directory.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "support/atomic_file.h"
#include "support/json_depth.h"
#include "support/json_string.h"
#include "support/os_error.h"
#include "support/paths.h"
#include "support/utf8.h"

namespace quillharbor {

namespace {

using Json = nlohmann::json;

// Accepts {"path": "<text>", ...any other keys...} or ["<text>"]. Returning false stops the
// parse, which makes the document unusable.
class LocationSax final : public nlohmann::json_sax<Json> {
public:
    std::optional<std::string> path;

    bool null() override { return value(nullptr); }
    bool boolean(bool) override { return value(nullptr); }
    bool number_integer(number_integer_t) override { return value(nullptr); }
    bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
    bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
    bool binary(binary_t&) override { return false; }
    bool string(string_t& text) override { return value(&text); }

    bool start_object(std::size_t) override {
        if (depth_ == 0) {
            top_ = Top::object;
        } else if (!value(nullptr)) {
            return false;
        }
        ++depth_;
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ == 1 && name == "path") {
            if (seen_path_) return false;
            seen_path_ = true;
            expect_path_ = true;
        }
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) {
            top_ = Top::array;
        } else if (!value(nullptr)) {
            return false;
        }
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return !(depth_ == 0 && top_ == Top::array && items_ != 1);
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    enum class Top { none, object, array };

    // A value (or the start of a container) at the current depth; `text` is set for strings.
    bool value(string_t* text) {
        if (depth_ == 0) return false;  // a bare value is no record
        if (depth_ != 1) return true;   // inside a skipped value
        if (top_ == Top::object) {
            if (!expect_path_) return true;
            expect_path_ = false;
            if (!text) return false;
            path = std::move(*text);
            return true;
        }
        if (++items_ > 1 || !text) return false;
        path = std::move(*text);
        return true;
    }

    Top top_ = Top::none;
    int depth_ = 0;
    int items_ = 0;
    bool seen_path_ = false;
    bool expect_path_ = false;
};

// The reader refuses a number beyond the range of a double (1e400) as an error of the whole
// document. Such a number can only stand where any value is skipped, or where a number makes
// the document unusable anyway, so it is read as 0 instead.
std::string without_overflowing_numbers(std::string text) {
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) continue;
        std::size_t end = i;
        while (end < text.size() && std::strchr("+-.0123456789eE", text[end]) != nullptr) ++end;
        const std::string token = text.substr(i, end - i);
        errno = 0;
        const double value = std::strtod(token.c_str(), nullptr);
        if (errno == ERANGE && std::isinf(value)) {
            text.replace(i, end - i, "0");
        } else {
            i = end - 1;
        }
    }
    return text;
}

}  // namespace

std::optional<std::string> read_location_record(const std::string& document) {
    auto text = read_file(document);
    if (!text.ok() || !is_valid_utf8(*text)) return std::nullopt;
    // The JSON reader would quietly skip a byte-order mark; a location document never has one.
    if (text->starts_with("\xEF\xBB\xBF")) return std::nullopt;

    if (!json_nesting_within(*text)) return std::nullopt;
    LocationSax sax;
    bool parsed = Json::sax_parse(without_overflowing_numbers(std::move(*text)), &sax, nlohmann::detail::input_format_t::json, true);
    if (!parsed || !sax.path || !is_absolute_path(*sax.path)) return std::nullopt;
    return sax.path;
}

std::string location_sibling_path(const std::string& document) {
    std::string name = file_name(document);
    std::size_t dot = name.rfind('.');
    std::string sibling_name = (dot == std::string::npos || dot == 0) ? name + ".writing"
                                                                      : name.substr(0, dot) + ".writing";
    return join_path(parent_path(document), sibling_name);
}

Result<void> write_location_record(const std::string& document, const std::string& folder) {
    if (!is_absolute_path(folder)) return fail("无法保存数据位置配置：数据位置必须是绝对路径");
    if (!is_valid_utf8(folder)) return fail("无法保存数据位置配置：数据位置不是有效的 UTF-8 路径");

    std::string text = "{\"path\":" + json_string_literal(folder) + "}";
    // Renamed over the old document rather than deleting it first: there is never a moment
    // without a document, so a crash cannot make the active folder fall back to the default.
    static const AtomicWriteMessages kMessages{
        "无法保存数据位置配置：",
        "无法启用新的数据位置：",
        "无法更新数据位置配置：",
    };
    return write_file_atomic_via(document, location_sibling_path(document), text, kMessages);
}
}  // namespace quillharbor
