#pragma once
// How deeply a JSON text from outside may nest. Copying, printing or comparing a parsed
// document recurses once per level, so a small file of a hundred thousand brackets would
// exhaust a thread's stack long after it was read; every document from outside (bridge
// requests, the release manifest, location documents, settings stores) is checked first.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillharbor {

// Far beyond any document of ours (the deepest, a bridge request, nests a few levels).
inline constexpr std::size_t kMaxJsonDepth = 64;

// Whether the JSON text nests arrays and objects no deeper than `limit`, without recursing.
// Brackets inside strings do not count; the text need not be valid JSON.
bool json_nesting_within(std::string_view text, std::size_t limit = kMaxJsonDepth);

// The parsed document, or a discarded value when the text is not JSON or nests deeper than
// kMaxJsonDepth: one failure for the caller to answer with its own text.
template <class JsonType>
JsonType parse_bounded_json(std::string_view text) {
    if (!json_nesting_within(text)) return JsonType(JsonType::value_t::discarded);
    return JsonType::parse(text, nullptr, false);
}

}  // namespace quillharbor
