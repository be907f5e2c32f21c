#include "shell/navigation_policy.h"

#include <webkit2/webkit2.h>

#include "config/app_config.h"
#include "services/opener.h"

namespace quillharbor::shell {

std::string origin_of(const char* uri) {
    if (uri == nullptr) return {};
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) return {};
    // An unparseable URI gives ""; a port of 8443 adds ":8443", while GLib's -1 for no port adds
    // nothing.
    std::string origin = std::string(g_uri_get_scheme(parsed)) + "://";
    if (const char* host = g_uri_get_host(parsed)) origin += host;
    if (int port = g_uri_get_port(parsed); port > 0) origin += ":" + std::to_string(port);
    g_uri_unref(parsed);
    return origin;
}

namespace {

// `g_uri_parse_scheme` gives null when the text has no valid scheme, and that becomes "".
std::string scheme_of(const char* uri) {
    if (uri == nullptr) return {};
    char* scheme = g_uri_parse_scheme(uri);
    std::string text = scheme != nullptr ? scheme : "";
    g_free(scheme);
    return text;
}

bool opens_outside(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // Responses are not checked, since every request was already judged as a navigation.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only a same-window navigation is kept; a new-window request is ignored even for the page's
    // own origin.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && origin_of(uri) == config::kPageOrigin) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // The web view never leaves the packaged page. Links the user opens in a new window, or
    // with Ctrl or Shift, go to the desktop's default application instead.
    const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    const guint button = webkit_navigation_action_get_mouse_button(action);
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    const bool alt_or_meta = (modifiers & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK)) != 0;
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    const bool ctrl_or_shift = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
    // Button 1 is the primary button, so middle clicks and clicks with Alt, Meta or Super open
    // nothing at all.
    if (link && button == 1 && !alt_or_meta && (new_window || ctrl_or_shift) && opens_outside(scheme_of(uri))) {
        services::open_uri_with_desktop(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace

void install_navigation_policy(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

}  // namespace quillharbor::shell
