#pragma once
// The page's side door, on the scheme's host "ipc.localhost", both ways:
//   POST /answer/{id}, the launch key as the body: a large answer, read while it is written;
//   POST /request, a whole message as the body: a request too large to send as a message of
//     the web view, read and routed as a message is (bounds, origin, launch key) and answered
//     with the same envelope as its reply;
//   POST /piece, then /piece/{id}, then /request/{id}: such a request's body in pieces (see
//     RequestPieces), answered with the request's id, with null, and as /request is.
// Both name the launch key in their Content-Type too ("text/plain;charset=UTF-8;key=..."), and a
// body is read only when it does: the web view ends the program when its body is asked for and
// holds a Blob, which any script of the page can post here. The header is one a page may set
// without a preflight, and only the bridge knows the value.
// What a request there is answered with is decided here; the shell reads the request's parts
// and carries the bytes. Refusals answer with the failure envelope, so the page rejects as it
// does for a message.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/answer_store.h"
#include "bridge/request.h"
#include "bridge/request_pieces.h"

namespace quillharbor::bridge {

// The host of the page's scheme that the side door lives on.
inline constexpr const char* kIpcHost = "ipc.localhost";
// A fetch's body carries the launch key and nothing else.
inline constexpr std::size_t kMaxFetchBodyBytes = 256;

// How much of a request's body the shell reads for `path`; a longer body counts as none.
std::size_t side_door_body_limit(std::string_view path);

struct SideDoorRequest {
    std::string method;
    std::string path;
    std::string page_origin;                    // of the page the web view shows now
    std::optional<std::string> claimed_origin;  // the request's Origin header, where it has one
    std::string content_type;                   // the request's Content-Type header, or empty
    std::optional<std::string> body;            // nullopt when there is none or it is too large
};

// Whether the shell may read the request's body: a POST whose Content-Type names the launch key.
bool side_door_body_wanted(const SideDoorRequest& request, const AnswerStore& store);

struct SideDoorReply {
    unsigned status = 200;
    std::string text;                         // the body, when `answer` is null
    std::shared_ptr<StreamedAnswer> answer;   // read out to the page as it is written
    // A request to route (its window still to fill in), whose answer's envelope is the body.
    std::optional<BridgeRequest> request;
};

// Without `pieces`, a request in pieces is not found.
SideDoorReply answer_side_door(const SideDoorRequest& request, AnswerStore& store, RequestPieces* pieces = nullptr);

}  // namespace quillharbor::bridge
