#pragma once
// Carries the side door's bytes between the web view and the bridge: what a request on
// "quillharbor://ipc.localhost" gets is decided in bridge/side_door.h; a streamed answer is read
// to the web view as its command writes it, and a request sent as a body goes to `route`.
#include <functional>
#include <string>

#include "bridge/request.h"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitWebView WebKitWebView;

namespace quillharbor::bridge {
class AnswerStore;
class RequestPieces;
}

namespace quillharbor::shell {

// Routes a request of the page shown in `view`; `reply` takes its answer's envelope, once.
using RouteRequest =
    std::function<void(WebKitWebView* view, bridge::BridgeRequest request, std::function<void(std::string)> reply)>;

void serve_side_door(WebKitURISchemeRequest* request, bridge::AnswerStore& store, bridge::RequestPieces& pieces,
                     const RouteRequest& route);

}  // namespace quillharbor::shell
