#pragma once
// Carries the side door's bytes between the web view and the bridge: what a request at
// "quillharbor://ipc.localhost/answer/{id}" gets is decided in bridge/side_door.h; a streamed
// answer is read to the web view as its command writes it.
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace quillharbor::bridge {
class AnswerStore;
}

namespace quillharbor::shell {

void serve_answer_request(WebKitURISchemeRequest* request, bridge::AnswerStore& store);

}  // namespace quillharbor::shell
