#include "bridge/request.h"

#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/json_simple_parse.h"

namespace quillharbor::bridge {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kBytesKey = "__bytes__";

// An argument the page sent as bytes, {"__bytes__": base64 text}, becomes those bytes: a long
// byte array costs a fraction of its JSON array of numbers to send and to read. False when
// the text is not base64.
bool decode_bytes(Json& value) {
    if (!value.is_object() || value.size() != 1) return true;
    auto text = value.find(kBytesKey);
    if (text == value.end()) return true;
    if (!text->is_string()) return false;
    const auto& encoded = text->get_ref<const std::string&>();
    std::vector<std::uint8_t> bytes(encoded.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), encoded.data(), encoded.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != encoded.data() + encoded.size()) {
        return false;
    }
    bytes.resize(length);
    value = Json::binary(std::move(bytes));
    return true;
}

}  // namespace

Result<BridgeRequest> parse_bridge_message(std::string_view payload) {
    const auto malformed = [] { return fail("malformed bridge request"); };
    if (payload.size() > kMaxRequestBytes || !json_nesting_within(payload, kMaxRequestDepth)) return malformed();
    // Most messages are plain enough for the quick reader; the rest, and every text it would
    // refuse, go to the full parser.
    auto simple = parse_simple_json(payload);
    Json message = simple ? std::move(*simple) : Json::parse(payload, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return malformed();
    auto name = message.find("name");
    if (name == message.end() || !name->is_string()) return malformed();
    BridgeRequest request;
    request.name = name->get<std::string>();
    if (auto args = message.find("args"); args != message.end()) request.args = std::move(*args);
    else request.args = Json::object();
    if (request.args.is_object()) {
        for (auto& [key, value] : request.args.items()) {
            if (!decode_bytes(value)) return malformed();
        }
    }
    if (auto key = message.find("key"); key != message.end() && key->is_string()) request.key = key->get<std::string>();
    return request;
}

std::string make_launch_key() {
    if (sodium_init() < 0) std::abort();
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

bool same_secret(const std::string& sent, const std::string& expected) {
    return sent.size() == expected.size() && sodium_memcmp(sent.data(), expected.data(), sent.size()) == 0;
}

}  // namespace quillharbor::bridge
