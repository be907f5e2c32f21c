#include "bridge/side_door.h"

#include "bridge/answer.h"

namespace quillharbor::bridge {

namespace {

constexpr std::string_view kAnswerPath = "/answer/";

SideDoorReply refuse(unsigned status, std::string message) {
    return SideDoorReply{status, envelope_text(Outcome::failure(std::move(message))), nullptr};
}

}  // namespace

SideDoorReply answer_side_door(const SideDoorRequest& request, AnswerStore& store) {
    const std::string_view path = request.path;
    if (request.method != "POST" || path.substr(0, kAnswerPath.size()) != kAnswerPath) return refuse(404, "not found");
    AnswerFetch fetch;
    // The page the web view shows now, as for a message; the request's own Origin header,
    // where it has one, must say the same.
    fetch.origin = request.page_origin;
    if (request.claimed_origin && *request.claimed_origin != fetch.origin) fetch.origin.clear();
    fetch.key = request.body.value_or(std::string());
    fetch.id = std::string(path.substr(kAnswerPath.size()));
    auto answer = store.take(fetch);
    if (!answer) return refuse(403, answer.error());
    if (auto failure = (*answer)->failure()) return refuse(200, *failure);
    return SideDoorReply{200, {}, std::move(*answer)};
}

}  // namespace quillharbor::bridge
