#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quillharbor {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD, one for the longest start of a
// sequence that went wrong.
std::string to_valid_utf8(std::string_view text);

// The code point of the sequence `text` starts with (`text` not empty) and its length in bytes;
// U+FFFD for an ill-formed start, with the length that to_valid_utf8 replaces by one U+FFFD.
char32_t decode_utf8(std::string_view text, std::size_t& length);

// The longest prefix of `text` of at most `max_bytes` bytes that does not end inside a
// multi-byte sequence.
std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes);

}  // namespace quillharbor
