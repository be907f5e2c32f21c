/*
 * Turns values of a request's JSON object into typed arguments for an own command, and builds the
 * error texts that a missing or ill-typed key produces. Each accessor first looks the key up with
 * find, which fails with a missing-key message when the object is not an object or lacks the key,
 * then checks the JSON type and reports the actual kind through describe_unexpected. Every message
 * has the form "invalid args `key` for command `name`: reason".
 */
#include "commands/args.h"

namespace quillharbor::commands {

std::string describe_unexpected(const Json& value, std::string_view expected) {
    std::string what;
    switch (value.type()) {
        case Json::value_t::null: what = "null"; break;
        // A boolean prints with its value, as in "invalid type: boolean `true`, expected a
        // string".
        case Json::value_t::boolean: what = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`"; break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: what = "integer `" + value.dump() + "`"; break;
        case Json::value_t::number_float: what = "floating point `" + value.dump() + "`"; break;
        // dump prints the string quoted and escaped, so the text "abc" appears as string "abc".
        case Json::value_t::string: what = "string " + value.dump(); break;
        case Json::value_t::array: what = "sequence"; break;
        case Json::value_t::object: what = "map"; break;
        default: what = "value"; break;
    }
    return "invalid type: " + what + ", expected " + std::string(expected);
}

Failure Args::invalid(std::string_view key, const std::string& reason) const {
    return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason);
}

Result<const Json*> Args::find(std::string_view key) const {
    if (object_.is_object()) {
        auto it = object_.find(key);
        if (it != object_.end()) return &*it;
    }
    // Also reached when the request's arguments are not an object at all, which then reads as a
    // missing key.
    return invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key));
}

Result<std::string> Args::text(std::string_view key) const {
    auto value = find(key);
    if (!value) return Failure{value.error()};
    if (!(*value)->is_string()) return invalid(key, describe_unexpected(**value, "a string"));
    return (*value)->get<std::string>();
}

Result<bool> Args::boolean(std::string_view key) const {
    auto value = find(key);
    if (!value) return Failure{value.error()};
    if (!(*value)->is_boolean()) return invalid(key, describe_unexpected(**value, "a boolean"));
    return (*value)->get<bool>();
}

// Every element must be an integer from 0 to 255, and the first one that is not fails the whole
// call: [1, 300] fails with "integer `300`, expected u8", [1, -2] fails through n < 0, and [1,
// "a"] fails as an unexpected string.
Result<std::vector<std::uint8_t>> Args::bytes(std::string_view key) const {
    auto value = find(key);
    if (!value) return Failure{value.error()};
    const Json& array = **value;
    if (!array.is_array()) return invalid(key, describe_unexpected(array, "a sequence"));
    std::vector<std::uint8_t> out;
    out.reserve(array.size());
    for (const auto& item : array) {
        if (item.is_number_unsigned() || item.is_number_integer()) {
            const auto n = item.get<std::int64_t>();
            // Unsigned values are judged on their unsigned value, so a number beyond the signed
            // range is refused whatever n became on conversion.
            if (item.is_number_unsigned() && item.get<std::uint64_t>() > 255) {
                return invalid(key, "invalid value: integer `" + item.dump() + "`, expected u8");
            }
            if (n < 0 || n > 255) return invalid(key, "invalid value: integer `" + item.dump() + "`, expected u8");
            out.push_back(static_cast<std::uint8_t>(n));
        } else {
            return invalid(key, describe_unexpected(item, "u8"));
        }
    }
    return out;
}

}  // namespace quillharbor::commands
