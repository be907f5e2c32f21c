#pragma once
// JSON text written by hand, where a document must keep its exact bytes.
#include <string>
#include <string_view>

namespace quillharbor {

// `text` as a JSON string literal, quotes included, with only what must be escaped escaped:
// every other character, Chinese folder names included, stays as written.
std::string json_string_literal(std::string_view text);

}  // namespace quillharbor
