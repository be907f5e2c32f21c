/*
 * Reads a plain subset of JSON in one pass, moving a cursor over the text and filling an
 * ordered_json document directly. document calls value, which looks at the first character and
 * hands off to object, array, string, the three literals or number. Objects and arrays call value
 * again for their members, one level deeper. Any step that meets input outside the subset returns
 * false, and the whole read is dropped.
 */
#include "support/json_simple_parse.h"

#include <cstdint>
#include <string>

#include "support/json_depth.h"
#include "support/utf8.h"

namespace quillharbor {

namespace {

using Json = nlohmann::ordered_json;

class Reader {
public:
    explicit Reader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    // False where the text leaves the subset; what was read so far is then thrown away.
    bool document(Json& out) {
        skip_space();
        if (!value(out, 0)) return false;
        skip_space();
        // Bytes other than whitespace after the value put the text outside the subset.
        return at_ == end_;
    }

private:
    void skip_space() {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) {
            return false;
        }
        at_ += word.size();
        return true;
    }

    bool value(Json& out, std::size_t depth) {
        if (at_ == end_) return false;
        switch (*at_) {
            case '{': return object(out, depth + 1);
            case '[': return array(out, depth + 1);
            case '"': {
                std::string text;
                if (!string(text)) return false;
                out = std::move(text);
                return true;
            }
            // The value is set before the literal is checked; on a mismatch it is thrown away with
            // the rest of the read.
            case 't': out = true; return literal("true");
            case 'f': out = false; return literal("false");
            case 'n': out = nullptr; return literal("null");
            // Every other first character goes to number, which refuses anything that does not
            // start a run of digits.
            default: return number(out);
        }
    }

    bool object(Json& out, std::size_t depth) {
        // Depth is counted here too, so a top-level array is level 1: 64 nested arrays pass and a
        // 65th is refused.
        if (depth > kMaxJsonDepth) return false;
        ++at_;
        out = Json::object();
        skip_space();
        if (at_ != end_ && *at_ == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            std::string key;
            if (at_ == end_ || *at_ != '"' || !string(key)) return false;
            skip_space();
            if (at_ == end_ || *at_ != ':') return false;
            ++at_;
            skip_space();
            // Like the full parser: a key met twice keeps its first place and its last value.
            Json& member = out[key];
            if (!value(member, depth)) return false;
            skip_space();
            if (at_ == end_) return false;
            if (*at_ == '}') {
                ++at_;
                return true;
            }
            if (*at_ != ',') return false;
            ++at_;
            skip_space();
        }
    }

    bool array(Json& out, std::size_t depth) {
        if (depth > kMaxJsonDepth) return false;
        ++at_;
        out = Json::array();
        skip_space();
        if (at_ != end_ && *at_ == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            Json element;
            if (!value(element, depth)) return false;
            out.push_back(std::move(element));
            skip_space();
            if (at_ == end_) return false;
            if (*at_ == ']') {
                ++at_;
                return true;
            }
            if (*at_ != ',') return false;
            ++at_;
            skip_space();
        }
    }

    // At the opening quote.
    bool string(std::string& out) {
        ++at_;
        // wide notes any byte of 0x80 or above, so the UTF-8 check runs only on strings that can
        // fail it.
        bool wide = false;
        for (;;) {
            const char* run = at_;
            while (at_ != end_) {
                const auto byte = static_cast<unsigned char>(*at_);
                if (byte == '"' || byte == '\\' || byte < 0x20) break;
                wide = wide || byte >= 0x80;
                ++at_;
            }
            out.append(run, at_);
            // A raw control byte, or the end of the text before the closing quote, is refused.
            if (at_ == end_ || static_cast<unsigned char>(*at_) < 0x20) return false;
            if (*at_ == '"') {
                ++at_;
                // The full parser refuses ill-formed UTF-8 in a string; that refusal stays its own.
                return !wide || is_valid_utf8(out);
            }
            // A backslash as the last byte leaves an unfinished escape.
            if (++at_ == end_) return false;
            switch (*at_) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                default: return false;  // \u, with its surrogate pairs, is the full parser's
            }
            ++at_;
        }
    }

    // An integer that surely fits: the full parser keeps one without a sign as unsigned.
    bool number(Json& out) {
        const bool negative = *at_ == '-';
        if (negative) ++at_;
        const char* digits = at_;
        std::uint64_t magnitude = 0;
        while (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(*at_ - '0');
            ++at_;
        }
        const auto count = at_ - digits;
        // At most 18 digits keeps the magnitude below 10^18, which fits both uint64 and int64; a
        // leading zero as in 012 is refused, and a lone '-' has no digits.
        if (count == 0 || count > 18 || (*digits == '0' && count > 1)) return false;
        // A fraction or an exponent leaves the subset; any other following character is judged by
        // the caller of value.
        if (at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E')) return false;
        if (negative) {
            // The magnitude is below 2^63, so the negation cannot overflow.
            out = -static_cast<std::int64_t>(magnitude);
        } else {
            out = magnitude;
        }
        return true;
    }

    const char* at_;
    const char* end_;
};

}  // namespace

std::optional<nlohmann::ordered_json> parse_simple_json(std::string_view text) {
    Json document;
    if (!Reader(text).document(document)) return std::nullopt;
    return document;
}

}  // namespace quillharbor
