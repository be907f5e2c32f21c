#pragma once
// The JSON texts the page sends most (a command's name, its key and a few short arguments)
// read straight into a document. The full parser reads a text one character at a time through
// its input adapter and keeps a copy of every token for its error messages, which is most of
// what a small command costs the core; this one takes runs of plain characters at once.
//
// It reads only a plain subset of JSON: strings without \u escapes, integers of up to 18
// digits, true, false, null, arrays and objects. Anything else (a fraction, an exponent, a
// \u escape, a control character, invalid UTF-8, a syntax error) gives nothing, and the caller
// hands the text to the full parser, which accepts or refuses it as before. So whatever it
// does read is the same document the full parser would have made, member order, types and
// the last of two equal keys included.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillharbor {

// The document, or nothing when the text is outside the subset (it may still be JSON) or
// nests deeper than kMaxJsonDepth.
std::optional<nlohmann::ordered_json> parse_simple_json(std::string_view text);

}  // namespace quillharbor
