#pragma once
// Where the web view may go: only the packaged page. Links the user opens in a new window, or
// with Ctrl or Shift, go to the desktop's default application instead.
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace quillharbor::shell {

// "scheme://host[:port]" of a URI, or "" when it has none.
std::string origin_of(const char* uri);

// Connects the policy to the view's "decide-policy" signal.
void install_navigation_policy(WebKitWebView* view);

}  // namespace quillharbor::shell
