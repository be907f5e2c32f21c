#include "bridge/side_door.h"

#include "bridge/answer.h"

namespace quillharbor::bridge {

namespace {

constexpr std::string_view kAnswerPath = "/answer/";
constexpr std::string_view kRequestPath = "/request";

SideDoorReply refuse(unsigned status, std::string message) {
    return SideDoorReply{status, envelope_text(Outcome::failure(std::move(message))), nullptr};
}

}  // namespace

std::size_t side_door_body_limit(std::string_view path) {
    return path == kRequestPath ? kMaxRequestBytes : kMaxFetchBodyBytes;
}

SideDoorReply answer_side_door(const SideDoorRequest& request, AnswerStore& store) {
    const std::string_view path = request.path;
    const bool routed = path == kRequestPath;
    if (request.method != "POST" || (!routed && path.substr(0, kAnswerPath.size()) != kAnswerPath)) {
        return refuse(404, "not found");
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
