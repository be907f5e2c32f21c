#pragma once
// The one decoder of command arguments, for own commands and service commands alike (both
// rooms build on it): a command declares its keys with their types, and a request's JSON
// object is checked against that declaration before any body runs. Its texts are the ones
// the page shows for a missing or ill-typed key ("invalid args `path` for command `read_backup_file`: ...").
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace quillharbor {

enum class ArgType { string, boolean, integer, number, bytes, object, array, any };

struct ArgDeclaration {
    std::string key;
    ArgType type = ArgType::string;
    bool optional = false;  // absent or null is accepted
};

// "string", "boolean", ... as the contract file spells them.
std::string_view type_name(ArgType type);

// "invalid type: boolean `true`, expected a string" and the like.
std::string describe_unexpected(const nlohmann::ordered_json& value, std::string_view expected);

// The text of a refused argument: "invalid args `{key}` for command `{command}`: {reason}".
std::string invalid_argument(std::string_view command, std::string_view key, std::string_view reason);

// Checks the keys in their declared order; the first missing or ill-typed one is the answer.
// Keys that are not declared are ignored.
Result<void> check_arguments(std::string_view command, const std::vector<ArgDeclaration>& declarations, const nlohmann::ordered_json& object);

// Reads arguments out of a request's object, with the decoder's texts. After check_arguments
// has accepted the object, the declared keys read without failure.
class Args {
public:
    Args(std::string_view command, const nlohmann::ordered_json& object) : command_(command), object_(object) {}

    Result<std::string> text(std::string_view key) const;
    // The text in place, valid while the request's object lives: a backup's content of tens
    // of megabytes is checked and written without a copy.
    Result<std::string_view> text_view(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::int64_t> integer(std::string_view key) const;
    Result<std::vector<std::uint8_t>> bytes(std::string_view key) const;
    // How many bytes `key` holds, and those bytes written into `out` (exactly that many) without
    // a copy of their own: a vault record goes from the request straight into guarded memory.
    Result<std::size_t> byte_count(std::string_view key) const;
    Result<void> bytes_into(std::string_view key, std::span<std::uint8_t> out) const;
    // The value itself, any type; null when an optional key is absent.
    const nlohmann::ordered_json& value(std::string_view key) const;
    bool has(std::string_view key) const;

    const nlohmann::ordered_json& object() const { return object_; }

private:
    Result<const nlohmann::ordered_json*> find(std::string_view key) const;
    Failure invalid(std::string_view key, const std::string& reason) const;

    std::string_view command_;
    const nlohmann::ordered_json& object_;
};

}  // namespace quillharbor
