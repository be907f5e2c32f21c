#include "support/json_string.h"

#include <cstdint>

#include "support/utf8.h"

namespace quillharbor {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_unit(std::string& out, std::uint32_t unit) {
    const char escaped[] = {'\\',
                            'u',
                            kHexDigits[(unit >> 12) & 0xF],
                            kHexDigits[(unit >> 8) & 0xF],
                            kHexDigits[(unit >> 4) & 0xF],
                            kHexDigits[unit & 0xF]};
    out.append(escaped, sizeof escaped);
}

}  // namespace

void append_json_string_literal(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes of 0x80 and above pass through unchanged, so UTF-8 text is copied as it is.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default: {
                const char escaped[] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
                out.append(escaped, sizeof escaped);
                break;
            }
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

std::string json_text_in_ascii(std::string text) {
    std::size_t first = 0;
    while (first < text.size() && static_cast<unsigned char>(text[first]) < 0x80) ++first;
    if (first == text.size()) return text;
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    out.append(text, 0, first);
    std::size_t run = first;  // start of the ASCII bytes not yet copied
    for (std::size_t i = first; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        out.append(text, run, i - run);
        std::size_t length = 1;
        // i then moves forward by the length decode_utf8 reports, skipping the whole sequence.
        const std::uint32_t point = decode_utf8(std::string_view(text).substr(i), length);
        // A code point beyond U+FFFF is split into a surrogate pair; for example U+1F600 leaves
        // 0xF600 after subtracting 0x10000, giving a high unit of 0xD800+0x3D=0xD83D and a low
        // unit of 0xDC00+0x200=0xDE00.
        if (point > 0xFFFF) {
            append_unit(out, 0xD800 + ((point - 0x10000) >> 10));
            append_unit(out, 0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            append_unit(out, point);
        }
        i += length;
        run = i;
    }
    out.append(text, run, std::string::npos);
    return out;
}

std::string json_string_literal(std::string_view text) {
    std::string out;
    // The reserve covers the two quotes; escapes can still make the string grow.
    out.reserve(text.size() + 2);
    append_json_string_literal(out, text);
    return out;
}

}  // namespace quillharbor
