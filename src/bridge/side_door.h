#pragma once
// The page's side door for large answers: "quillharbor://ipc.localhost/answer/{id}", fetched
// with POST and the launch key as the body. What a request there is answered with is decided
// here; the shell reads the request's parts and carries the bytes back. Refusals answer with
// the failure envelope, so the page rejects as it does for a message.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/answer_store.h"

namespace quillharbor::bridge {

// The host of the page's scheme that the side door lives on.
inline constexpr const char* kIpcHost = "ipc.localhost";
// A fetch's body carries the launch key and nothing else.
inline constexpr std::size_t kMaxFetchBodyBytes = 256;

struct SideDoorRequest {
    std::string method;
    std::string path;
    std::string page_origin;                    // of the page the web view shows now
    std::optional<std::string> claimed_origin;  // the request's Origin header, where it has one
    std::optional<std::string> body;            // nullopt when there is none or it is too large
};

struct SideDoorReply {
    unsigned status = 200;
    std::string text;                         // the body, when `answer` is null
    std::shared_ptr<StreamedAnswer> answer;   // read out to the page as it is written
};

SideDoorReply answer_side_door(const SideDoorRequest& request, AnswerStore& store);

}  // namespace quillharbor::bridge
