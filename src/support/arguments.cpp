/*
 * Reads and checks the JSON object of a command request. Args looks a key up, tests its JSON type
 * and returns the value, or a refusal worded by invalid_argument and describe_unexpected.
 * check_arguments walks the declarations in order. It sends string, boolean, integer and bytes
 * keys through those same readers, so a check and a later read agree, and tests the other types
 * with of_kind. An optional key that is absent or null is skipped.
 */
#include "support/arguments.h"

#include <algorithm>

namespace quillharbor {

using Json = nlohmann::ordered_json;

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
    // Reached only for a value outside the enumerators.
    return "any";
}

// For 3 against "a string" it gives "invalid type: integer `3`, expected a string"; binary and
// discarded values fall to "value".
std::string describe_unexpected(const Json& value, std::string_view expected) {
    std::string what;
    switch (value.type()) {
        case Json::value_t::null: what = "null"; break;
        case Json::value_t::boolean: what = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`"; break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: what = "integer `" + value.dump() + "`"; break;
        case Json::value_t::number_float: what = "floating point `" + value.dump() + "`"; break;
        case Json::value_t::string:
            // The replace handler turns invalid UTF-8 into replacement characters instead of
            // throwing; the text comes quoted and escaped.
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

// A key holding null counts as found here, unlike in has, so a typed reader then refuses it as
// null.
Result<const Json*> Args::find(std::string_view key) const {
    if (object_.is_object()) {
        auto it = object_.find(key);
        if (it != object_.end()) return &*it;
    }
    return invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key));
}

// Null counts as absent, matching what an optional declaration accepts.
bool Args::has(std::string_view key) const {
    if (!object_.is_object()) return false;
    auto it = object_.find(key);
    return it != object_.end() && !it->is_null();
}

const Json& Args::value(std::string_view key) const {
    // A function-local static, so the reference returned for an absent key stays valid.
    static const Json null;
    if (!object_.is_object()) return null;
    auto it = object_.find(key);
    return it != object_.end() ? *it : null;
}

Result<std::string> Args::text(std::string_view key) const {
    auto view = text_view(key);
    if (!view) return Failure{view.error()};
    return std::string(*view);
}

Result<std::string_view> Args::text_view(std::string_view key) const {
    auto value = find(key);
    if (!value) return Failure{value.error()};
    if (!(*value)->is_string()) return invalid(key, describe_unexpected(**value, "a string"));
    return std::string_view((*value)->get_ref<const std::string&>());
}

Result<bool> Args::boolean(std::string_view key) const {
    auto value = find(key);
    if (!value) return Failure{value.error()};
    if (!(*value)->is_boolean()) return invalid(key, describe_unexpected(**value, "a boolean"));
    return (*value)->get<bool>();
}

Result<std::int64_t> Args::integer(std::string_view key) const {
    auto value = find(key);
    if (!value) return Failure{value.error()};
    const Json& number = **value;
    if (number.is_number_integer()) return number.get<std::int64_t>();
    if (number.is_number_unsigned()) {
        // An unsigned integer above INT64_MAX is refused: 9223372036854775808 gives "invalid
        // value: integer `9223372036854775808`, expected i64". Floats, even 1.0, are refused as
        // floating point.
        if (number.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return invalid(key, "invalid value: integer `" + number.dump() + "`, expected i64");
        }
        return number.get<std::int64_t>();
    }
    return invalid(key, describe_unexpected(number, "i64"));
}

Result<std::size_t> Args::byte_count(std::string_view key) const {
    auto value = find(key);
    if (!value) return Failure{value.error()};
    const Json& bytes = **value;
    // Only counts; elements are judged in bytes_into.
    if (bytes.is_binary()) return bytes.get_binary().size();
    if (!bytes.is_array()) return invalid(key, describe_unexpected(bytes, "a sequence"));
    return bytes.size();
}

Result<void> Args::bytes_into(std::string_view key, std::span<std::uint8_t> out) const {
    auto count = byte_count(key);
    if (!count) return Failure{count.error()};
    // The length must match exactly before anything is written; an element refused later leaves
    // the earlier bytes already in `out`.
    if (*count != out.size()) return invalid(key, "expected " + std::to_string(out.size()) + " bytes");
    // Cannot fail here, since byte_count has just found the key.
    const Json& bytes = **find(key);
    // The bridge hands bytes the page sent as bytes over as they are.
    if (bytes.is_binary()) {
        std::copy(bytes.get_binary().begin(), bytes.get_binary().end(), out.begin());
        return {};
    }
    std::size_t at = 0;
    for (const auto& item : bytes) {
        if (item.is_number_unsigned() || item.is_number_integer()) {
            // A huge unsigned value is refused while still unsigned, before get<std::int64_t>
            // could turn it negative; -1 is refused by the signed test below.
            if (item.is_number_unsigned() && item.get<std::uint64_t>() > 255) {
                return invalid(key, "invalid value: integer `" + item.dump() + "`, expected u8");
            }
            const auto n = item.get<std::int64_t>();
            if (n < 0 || n > 255) return invalid(key, "invalid value: integer `" + item.dump() + "`, expected u8");
            // `at` stays below out.size(), since the element count was matched above.
            out[at++] = static_cast<std::uint8_t>(n);
        } else {
            return invalid(key, describe_unexpected(item, "u8"));
        }
    }
    return {};
}

// The key is read twice, once to size the buffer and once to fill it.
Result<std::vector<std::uint8_t>> Args::bytes(std::string_view key) const {
    auto count = byte_count(key);
    if (!count) return Failure{count.error()};
    std::vector<std::uint8_t> out(*count);
    if (auto read = bytes_into(key, out); !read) return Failure{read.error()};
    return out;
}

namespace {

template <class T>
Result<void> only_failure(const Result<T>& read) {
    if (read) return {};
    return Failure{read.error()};
}

// Whether `value` has the kind a type without a reader of its own asks for, and the
// decoder's word for that kind.
bool of_kind(const Json& value, ArgType type, std::string_view& expected) {
    switch (type) {
        // An integer passes as well as a float; any accepts every value.
        case ArgType::number: expected = "f64"; return value.is_number();
        case ArgType::object: expected = "a map"; return value.is_object();
        case ArgType::array: expected = "a sequence"; return value.is_array();
        default: expected = "a value"; return true;
    }
}

Result<void> check_one(std::string_view command, const Args& args, const ArgDeclaration& declared) {
    switch (declared.type) {
        case ArgType::string: return only_failure(args.text_view(declared.key));
        case ArgType::boolean: return only_failure(args.boolean(declared.key));
        case ArgType::integer: return only_failure(args.integer(declared.key));
        case ArgType::bytes: return only_failure(args.bytes(declared.key));
        default: break;
    }
    // contains, not has: a null counts as present here and is then judged by of_kind, so it fails
    // for number, object and array but passes for any.
    if (!args.object().is_object() || !args.object().contains(declared.key)) {
        return fail(invalid_argument(command, declared.key,
                                     "command " + std::string(command) + " missing required key " + declared.key));
    }
    std::string_view expected;
    const Json& value = args.value(declared.key);
    if (!of_kind(value, declared.type, expected)) {
        return fail(invalid_argument(command, declared.key, describe_unexpected(value, expected)));
    }
    return {};
}

}  // namespace

Result<void> check_arguments(std::string_view command, const std::vector<ArgDeclaration>& declarations, const Json& object) {
    const Args args(command, object);
    for (const auto& declared : declarations) {
        // An optional key that is present and not null is still checked for its type, and the
        // first failure stops the walk.
        if (declared.optional && !args.has(declared.key)) continue;
        if (auto checked = check_one(command, args, declared); !checked) return checked;
    }
    return {};
}

}  // namespace quillharbor
