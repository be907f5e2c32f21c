#pragma once
// Taking an own command's arguments out of the request's JSON object, with the decoder's
// texts that the page shows for a missing or ill-typed key.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/service.h"
#include "support/result.h"

namespace quillharbor::commands {

using services::Json;

// "invalid type: boolean `true`, expected a string" and the like.
std::string describe_unexpected(const Json& value, std::string_view expected);

class Args {
public:
    Args(std::string_view command, const Json& object) : command_(command), object_(object) {}

    Result<std::string> text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::vector<std::uint8_t>> bytes(std::string_view key) const;

private:
    Result<const Json*> find(std::string_view key) const;
    Failure invalid(std::string_view key, const std::string& reason) const;

    std::string_view command_;
    const Json& object_;
};

}  // namespace quillharbor::commands
