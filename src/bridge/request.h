#pragma once
// A request from the page, as it crosses: the message {name, args?, key?} that the page's
// bridge script sends, read and bounded here before anything else sees it. The shell adds
// where it came from (the page's origin, the window); routing it is the shell's bridge.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/json_depth.h"
#include "support/result.h"

namespace quillharbor::bridge {

struct BridgeRequest {
    std::string name;     // "plugin:{service}|{command}" or an own command's name
    nlohmann::ordered_json args;
    std::string key;      // the launch key the page's bridge script carries
    std::string origin;   // origin of the page that sent it
    std::string window;   // label of the window the page lives in
};

// Bounds of a request's text, checked before anything recursive touches it: a page must not
// be able to exhaust the main thread's stack or memory with one message.
inline constexpr std::size_t kMaxRequestBytes = 256u * 1024u * 1024u;
inline constexpr std::size_t kMaxRequestDepth = kMaxJsonDepth;

// The page's message as a request (origin and window still to fill in), or "malformed bridge
// request". An argument {"__bytes__": base64 text} arrives as those bytes.
Result<BridgeRequest> parse_bridge_message(std::string_view payload);

// A fresh random key for this launch (hex, 256 bits); answers' ids are made the same way.
std::string make_launch_key();

// Whether a secret the page sent is `expected`, in a time that does not tell how much of it
// matched.
bool same_secret(const std::string& sent, const std::string& expected);

}  // namespace quillharbor::bridge
