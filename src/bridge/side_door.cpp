/*
 * Decides each side-door request. answer_side_door answers non-POSTs and unknown paths with 404,
 * and a Content-Type without the launch key with 403. Otherwise it parses a whole /request body,
 * hands piece paths to RequestPieces (whose end is parsed the same way), or takes a kept answer
 * from AnswerStore under /answer/{id}. Every refusal carries the failure envelope.
 * side_door_body_limit and side_door_body_wanted tell the shell beforehand how much of a body to
 * read and whether to read it at all.
 */
#include "bridge/side_door.h"

#include "bridge/answer.h"

namespace quillharbor::bridge {

namespace {

constexpr std::string_view kAnswerPath = "/answer/";
constexpr std::string_view kRequestPath = "/request";
constexpr std::string_view kRequestEndPath = "/request/";
constexpr std::string_view kPiecePath = "/piece";
constexpr std::string_view kNextPiecePath = "/piece/";

SideDoorReply refuse(unsigned status, std::string message) {
    return SideDoorReply{status, envelope_text(Outcome::failure(std::move(message))), nullptr};
}

bool starts_with(std::string_view path, std::string_view prefix) { return path.substr(0, prefix.size()) == prefix; }

bool is_piece_path(std::string_view path) {
    // /request/{id} counts as a piece path because it ends a request sent in pieces, while the
    // exact /request carries a whole one.
    return path == kPiecePath || starts_with(path, kNextPiecePath) || starts_with(path, kRequestEndPath);
}

// Reads `text` as a message and hands it to be routed, as for a whole body.
SideDoorReply routed_request(std::string_view text, std::string origin) {
    auto parsed = parse_bridge_message(text);
    if (!parsed) return refuse(400, parsed.error());
    parsed->origin = std::move(origin);
    SideDoorReply reply;
    reply.request = std::move(*parsed);
    return reply;
}

SideDoorReply piece_reply(const SideDoorRequest& request, RequestPieces& pieces, const std::string& origin) {
    const std::string_view path = request.path;
    // A body over the bound of a piece is read as none.
    if (!request.body) return refuse(400, "malformed bridge request");
    if (path == kPiecePath) {
        auto id = pieces.open(origin, *request.body);
        if (!id) return refuse(403, id.error());
        // The new id reaches the page as the envelope's value; each /piece/{id} after it is
        // answered with a null value.
        return SideDoorReply{200, envelope_text(Outcome::success(*id)), nullptr, std::nullopt};
    }
    if (starts_with(path, kNextPiecePath)) {
        auto added = pieces.add(origin, std::string(path.substr(kNextPiecePath.size())), *request.body);
        if (!added) return refuse(403, added.error());
        return SideDoorReply{200, envelope_text(Outcome::success()), nullptr, std::nullopt};
    }
    // Any other piece path reaching here starts with /request/, the end of a request in pieces.
    auto whole = pieces.end(origin, std::string(path.substr(kRequestEndPath.size())), *request.body);
    if (!whole) return refuse(403, whole.error());
    return routed_request(*whole, origin);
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
        // The name is matched without regard to case by setting bit 0x20 on each letter. For
        // "text/plain;charset=UTF-8;key=K" the parameters are "charset=UTF-8" and "key=K", which
        // gives K with a count of one. Text before the first ';' is the media type and is never
        // examined.
        if (parameter.size() >= 4 && (parameter[0] | 0x20) == 'k' && (parameter[1] | 0x20) == 'e' &&
            (parameter[2] | 0x20) == 'y' && parameter[3] == '=') {
            found = parameter.substr(4);
            ++count;
        }
        at = next;
    }
    // Two key parameters give an empty result, so a duplicated parameter never picks one of its
    // values.
    return count == 1 ? std::string(found) : std::string();
}

}  // namespace

std::size_t side_door_body_limit(std::string_view path) {
    if (path == kRequestPath) return kMaxRequestBytes;
    // Any other path, an answer fetch, needs no more than the launch key.
    return is_piece_path(path) ? kMaxPieceBytes : kMaxFetchBodyBytes;
}

bool side_door_body_wanted(const SideDoorRequest& request, const AnswerStore& store) {
    return request.method == "POST" && store.is_launch_key(key_parameter(request.content_type));
}

SideDoorReply answer_side_door(const SideDoorRequest& request, AnswerStore& store, RequestPieces* pieces) {
    const std::string_view path = request.path;
    const bool routed = path == kRequestPath || (pieces != nullptr && is_piece_path(path));
    if (request.method != "POST" || (!routed && !starts_with(path, kAnswerPath))) {
        return refuse(404, "not found");
    }
    if (!side_door_body_wanted(request, store)) {
        return refuse(403, std::string(routed ? "request" : "answer") +
                               " refused: the request does not come from the packaged page");
    }
    // The page the web view shows now, as for a message; the request's own Origin header,
    // where it has one, must say the same.
    std::string origin = request.page_origin;
    // A differing Origin header clears the origin, so it no longer carries the page's origin into
    // the checks that follow.
    if (request.claimed_origin && *request.claimed_origin != origin) origin.clear();
    // Piece paths count as routed only when pieces is non-null, so dereferencing it here is sound.
    if (routed && path != kRequestPath) return piece_reply(request, *pieces, origin);
    if (routed) {
        // Bounded and read as a message is; the router checks the origin and the launch key.
        return routed_request(request.body ? std::string_view(*request.body) : std::string_view(), std::move(origin));
    }
    AnswerFetch fetch;
    fetch.origin = std::move(origin);
    fetch.key = request.body.value_or(std::string());
    fetch.id = std::string(path.substr(kAnswerPath.size()));
    auto answer = store.take(fetch);
    if (!answer) return refuse(403, answer.error());
    // A failure kept on the answer goes back with status 200 and the failure envelope; the second
    // take after a read that broke off also lands here.
    if (auto failure = (*answer)->failure()) return refuse(200, *failure);
    // The text stays empty: the shell reads the body out of the answer as it is written.
    return SideDoorReply{200, {}, std::move(*answer)};
}

}  // namespace quillharbor::bridge
