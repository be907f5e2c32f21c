#include "bridge/side_door.h"

#include "bridge/answer.h"

namespace quillharbor::bridge {

namespace {

constexpr std::string_view kAnswerPath = "/answer/";
constexpr std::string_view kRequestPath = "/request";

SideDoorReply refuse(unsigned status, std::string message) {
    return SideDoorReply{status, envelope_text(Outcome::failure(std::move(message))), nullptr};
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The value of the media type's "key" parameter; empty when it has none or more than one.
std::string key_parameter(std::string_view content_type) {
    std::string_view found;
    int count = 0;
    std::size_t at = content_type.find(';');
    while (at != std::string_view::npos) {
        const std::size_t next = content_type.find(';', at + 1);
        const std::string_view parameter =
            trimmed(content_type.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1));
        if (parameter.size() >= 4 && (parameter[0] | 0x20) == 'k' && (parameter[1] | 0x20) == 'e' &&
            (parameter[2] | 0x20) == 'y' && parameter[3] == '=') {
            found = parameter.substr(4);
            ++count;
        }
        at = next;
    }
    return count == 1 ? std::string(found) : std::string();
}

}  // namespace

std::size_t side_door_body_limit(std::string_view path) {
    return path == kRequestPath ? kMaxRequestBytes : kMaxFetchBodyBytes;
}

bool side_door_body_wanted(const SideDoorRequest& request, const AnswerStore& store) {
    return request.method == "POST" && store.is_launch_key(key_parameter(request.content_type));
}

SideDoorReply answer_side_door(const SideDoorRequest& request, AnswerStore& store) {
    const std::string_view path = request.path;
    const bool routed = path == kRequestPath;
    if (request.method != "POST" || (!routed && path.substr(0, kAnswerPath.size()) != kAnswerPath)) {
        return refuse(404, "not found");
    }
    if (!side_door_body_wanted(request, store)) {
        return refuse(403, std::string(routed ? "request" : "answer") +
                               " refused: the request does not come from the packaged page");
    }
    // The page the web view shows now, as for a message; the request's own Origin header,
    // where it has one, must say the same.
    std::string origin = request.page_origin;
    if (request.claimed_origin && *request.claimed_origin != origin) origin.clear();
    if (routed) {
        // Bounded and read as a message is; the router checks the origin and the launch key.
        auto parsed = parse_bridge_message(request.body ? std::string_view(*request.body) : std::string_view());
        if (!parsed) return refuse(400, parsed.error());
        parsed->origin = std::move(origin);
        SideDoorReply reply;
        reply.request = std::move(*parsed);
        return reply;
    }
    AnswerFetch fetch;
    fetch.origin = std::move(origin);
    fetch.key = request.body.value_or(std::string());
    fetch.id = std::string(path.substr(kAnswerPath.size()));
    auto answer = store.take(fetch);
    if (!answer) return refuse(403, answer.error());
    if (auto failure = (*answer)->failure()) return refuse(200, *failure);
    return SideDoorReply{200, {}, std::move(*answer)};
}

}  // namespace quillharbor::bridge
