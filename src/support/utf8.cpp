#include "support/utf8.h"

#include <cstdint>
#include <cstring>

namespace quillharbor {

namespace {

// The bytes at `p` that form one well-formed sequence (its length, `valid` true), or the
// longest start of a sequence that went wrong (at least one byte, `valid` false). Strict:
// no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t scan_sequence(const unsigned char* p, std::size_t remaining, bool& valid) {
    const unsigned char lead = p[0];
    valid = true;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    }
    std::size_t good = length == 0 ? 0 : 1;
    while (good > 0 && good < length && good < remaining) {
        const unsigned char next = p[good];
        if (next < (good == 1 ? low : 0x80) || next > (good == 1 ? high : 0xBF)) break;
        ++good;
    }
    if (length != 0 && good == length) return length;
    valid = false;
    return good > 0 ? good : 1;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        // Every text value of an answer passes here: its ASCII runs go eight bytes at a time.
        while (text.size() - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, sizeof word);
            if ((word & 0x8080808080808080ull) != 0) break;
            i += 8;
        }
        if (i >= text.size()) break;
        bool valid = false;
        i += scan_sequence(p + i, text.size() - i, valid);
        if (!valid) return false;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        bool valid = false;
        const std::size_t length = scan_sequence(p + i, text.size() - i, valid);
        if (valid) {
            out.append(text.data() + i, length);
        } else {
            out.append("\xEF\xBF\xBD");
        }
        i += length;
    }
    return out;
}

char32_t decode_utf8(std::string_view text, std::size_t& length) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    bool valid = false;
    length = scan_sequence(p, text.size(), valid);
    if (!valid) return U'\uFFFD';
    if (length == 1) return p[0];
    // The lead byte keeps 7 - length bits; every byte after it six.
    char32_t point = p[0] & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) point = (point << 6) | (p[k] & 0x3F);
    return point;
}

std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text.size();
    std::size_t cut = max_bytes;
    // Step back over continuation bytes to the start of the sequence that would be split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

}  // namespace quillharbor
