#pragma once
// The page's side door for large answers: "quillharbor://ipc.localhost/answer/{id}", fetched
// with POST and the launch key as the body. The answer is read out of the store as its command
// writes it; refusals answer with the bridge's failure envelope, so the page rejects as it
// does for a message.
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace quillharbor::shell {

class AnswerStore;

// The host of the page's scheme that the side door lives on.
inline constexpr const char* kIpcHost = "ipc.localhost";

void serve_answer_request(WebKitURISchemeRequest* request, AnswerStore& store);

}  // namespace quillharbor::shell
