#pragma once
// The web view of a window: its context (page storage, caches, the page's scheme, automation),
// its settings, and the scripts injected into the packaged page.
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace quillharbor::shell {

class Application;
struct ShellOptions;

// One context for every window; the page storage persists across runs.
WebKitWebContext* create_web_context(Application& app, const ShellOptions& options);

// A view showing nothing yet, with the bridge and notification scripts for `launch_key` and
// the script message handler `handler_name`.
WebKitWebView* create_web_view(WebKitWebContext* context, const std::string& launch_key, const char* handler_name,
                               bool automation);

}  // namespace quillharbor::shell
