#pragma once
// JSON text written by hand, where a document must keep its exact bytes.
#include <string>
#include <string_view>

namespace quillharbor {

// `text` as a JSON string literal, quotes included, with only what must be escaped escaped:
// every other character, Chinese folder names included, stays as written.
std::string json_string_literal(std::string_view text);

// The same literal appended to `out`, copying the runs between escapes whole: the SQL answers
// write every text value through it. The bytes are taken as they are; a caller whose text may
// not be UTF-8 makes it so first.
void append_json_string_literal(std::string& out, std::string_view text);

// A JSON text with every character beyond ASCII written as its \u escape (a pair of them
// beyond U+FFFF): the same document, all in ASCII. `text` is UTF-8 (the answers' writers
// see to it); should a sequence not be, it reads as U+FFFD, as to_valid_utf8 replaces it. A text already in
// ASCII comes back as it is.
std::string json_text_in_ascii(std::string text);

}  // namespace quillharbor
