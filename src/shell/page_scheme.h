#pragma once
// Serving the packed page under the program's own scheme ("quillharbor://localhost/...").
#include <functional>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace quillharbor::config {
struct PageAssetTable;
}

namespace quillharbor::shell {

// Requests to the scheme's "ipc.localhost" host, the bridge's side door.
using IpcHandler = std::function<void(WebKitURISchemeRequest*)>;

// Registers the scheme on `context`; requests are answered from `assets`, which must outlive
// it, and those for the side door by `ipc`.
void register_page_scheme(WebKitWebContext* context, const config::PageAssetTable& assets, IpcHandler ipc = {});

}  // namespace quillharbor::shell
