/*
 * Checks a command's arguments against its declared specs and reads typed values from the
 * request's JSON object. check_arguments walks the specs in order and calls the matching Args
 * accessor for each only to learn whether it fails, so the caller gets the first bad key's
 * message. Optional specs whose key is absent or null are skipped. has and value let callers test
 * or read a key without failing, value handing back a shared null for anything missing.
 */
#include "commands/arguments.h"

namespace quillharbor::commands {

// Each enumerator returns inside the switch; the return after it is reached only by a value
// outside the enumerators.
std::string_view type_name(ArgType type) {
    switch (type) {
        case ArgType::string: return "string";
        case ArgType::boolean: return "boolean";
        case ArgType::integer: return "integer";
        case ArgType::number: return "number";
        case ArgType::bytes: return "bytes";
        case ArgType::object: return "object";
        case ArgType::array: return "array";
        case ArgType::any: return "any";
    }
    return "any";
}

std::string describe_unexpected(const Json& value, std::string_view expected) {
    std::string what;
    switch (value.type()) {
        case Json::value_t::null: what = "null"; break;
        case Json::value_t::boolean: what = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`"; break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: what = "integer `" + value.dump() + "`"; break;
        case Json::value_t::number_float: what = "floating point `" + value.dump() + "`"; break;
        case Json::value_t::string:
            // An indent of -1 gives one line, ensure_ascii false keeps non-ASCII text as it is,
            // and the replace handler prints invalid UTF-8 with replacement characters instead of
            // throwing.
            what = "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
            break;
        case Json::value_t::array: what = "sequence"; break;
        case Json::value_t::object: what = "map"; break;
        default: what = "value"; break;
    }
    return "invalid type: " + what + ", expected " + std::string(expected);
}

std::string invalid_argument(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

Failure Args::invalid(std::string_view key, const std::string& reason) const {
    return fail(invalid_argument(command_, key, reason));
}

Result<const Json*> Args::find(std::string_view key) const {
    if (object_.is_object()) {
        auto it = object_.find(key);
        if (it != object_.end()) return &*it;
    }
    return invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key));
}

// A key present with a null value counts as absent, so an optional argument sent as null is
// skipped by check_arguments.
bool Args::has(std::string_view key) const {
    if (!object_.is_object()) return false;
    auto it = object_.find(key);
    return it != object_.end() && !it->is_null();
}

// The reference points at a function-local static null for a non-object or a missing key, so it
// stays valid after the call; a key that holds null yields that element itself.
const Json& Args::value(std::string_view key) const {
    static const Json null;
    if (!object_.is_object()) return null;
    auto it = object_.find(key);
    return it != object_.end() ? *it : null;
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

// Signed integers pass as they are; unsigned ones pass only up to INT64_MAX, so
// 9223372036854775808 fails with "expected i64". A float fails even when whole, since 3.0 is not
// stored as an integer.
Result<std::int64_t> Args::integer(std::string_view key) const {
    auto value = find(key);
    if (!value) return Failure{value.error()};
    const Json& number = **value;
    if (number.is_number_integer()) return number.get<std::int64_t>();
    if (number.is_number_unsigned()) {
        if (number.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return invalid(key, "invalid value: integer `" + number.dump() + "`, expected i64");
        }
        return number.get<std::int64_t>();
    }
    return invalid(key, describe_unexpected(number, "i64"));
}

Result<std::vector<std::uint8_t>> Args::bytes(std::string_view key) const {
    auto value = find(key);
    if (!value) return Failure{value.error()};
    const Json& array = **value;
    if (!array.is_array()) return invalid(key, describe_unexpected(array, "a sequence"));
    std::vector<std::uint8_t> out;
    out.reserve(array.size());
    for (const auto& item : array) {
        if (item.is_number_unsigned() || item.is_number_integer()) {
            // The unsigned bound is checked before n is read, so a value above 255 given as
            // unsigned is refused on its own value.
            if (item.is_number_unsigned() && item.get<std::uint64_t>() > 255) {
                return invalid(key, "invalid value: integer `" + item.dump() + "`, expected u8");
            }
            const auto n = item.get<std::int64_t>();
            if (n < 0 || n > 255) return invalid(key, "invalid value: integer `" + item.dump() + "`, expected u8");
            out.push_back(static_cast<std::uint8_t>(n));
        } else {
            return invalid(key, describe_unexpected(item, "u8"));
        }
    }
    return out;
}

Result<void> check_arguments(std::string_view command, const std::vector<ArgSpec>& specs, const Json& object) {
    const Args args(command, object);
    for (const auto& spec : specs) {
        // Only optional specs skip here; a required spec whose value is null goes on and fails its
        // type check, as in "invalid type: null, expected a string".
        if (spec.optional && !args.has(spec.key)) continue;
        auto present = [&]() -> Result<void> {
            // For any, only the key's presence matters, so a present null is accepted.
            if (spec.type == ArgType::any) {
                if (object.is_object() && object.contains(spec.key)) return {};
                return fail(invalid_argument(command, spec.key,
                                             "command " + std::string(command) + " missing required key " + spec.key));
            }
            const Json& value = args.value(spec.key);
            switch (spec.type) {
                case ArgType::string:
                    if (auto v = args.text(spec.key); !v) return Failure{v.error()};
                    return {};
                case ArgType::boolean:
                    if (auto v = args.boolean(spec.key); !v) return Failure{v.error()};
                    return {};
                case ArgType::integer:
                    if (auto v = args.integer(spec.key); !v) return Failure{v.error()};
                    return {};
                case ArgType::bytes:
                    if (auto v = args.bytes(spec.key); !v) return Failure{v.error()};
                    return {};
                case ArgType::number:
                    // Since has implies contains, this breaks only when the key is missing, which
                    // leads to the missing-key failure after the switch; integers and floats both
                    // satisfy is_number, while a present null fails as "expected f64".
                    if (!args.has(spec.key) && !(object.is_object() && object.contains(spec.key))) break;
                    if (!value.is_number()) return fail(invalid_argument(command, spec.key, describe_unexpected(value, "f64")));
                    return {};
                case ArgType::object:
                    // Object and array follow the same pattern: an absent key falls through to the
                    // missing-key message, and a present key of another type, null included, fails
                    // with its own type.
                    if (!(object.is_object() && object.contains(spec.key))) break;
                    if (!value.is_object()) return fail(invalid_argument(command, spec.key, describe_unexpected(value, "a map")));
                    return {};
                case ArgType::array:
                    if (!(object.is_object() && object.contains(spec.key))) break;
                    if (!value.is_array()) {
                        return fail(invalid_argument(command, spec.key, describe_unexpected(value, "a sequence")));
                    }
                    return {};
                case ArgType::any: return {};
            }
            // Reached only through a break above, when a number, object or array key is missing
            // from the object.
            return fail(invalid_argument(command, spec.key,
                                         "command " + std::string(command) + " missing required key " + spec.key));
        }();
        // Stops at the first failing spec, so later specs are never checked.
        if (!present) return present;
    }
    return {};
}

}  // namespace quillharbor::commands
