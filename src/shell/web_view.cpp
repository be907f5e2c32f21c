#include "shell/web_view.h"

#include <glib/gstdio.h>
#include <webkit2/webkit2.h>

#include <string>

#include "config/app_config.h"
#include "shell/application.h"
#include "shell/bridge_script.h"
#include "shell/font_config.h"
#include "shell/notification_script.h"
#include "shell/page_scheme.h"
#include "support/render_node.h"

namespace quillharbor::shell {

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* app = static_cast<Application*>(data);
    Window* main = app->window("main");
    return main != nullptr ? main->web_view() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(config::kProductWord).c_str());
    webkit_application_info_set_version(info, config::kVersionMajor, config::kVersionMinor, config::kVersionPatch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

// The engine makes its folders with the process's umask; page storage and cached answers are
// the user's alone, so the folders exist privately before it looks.
void make_private_folder(const std::string& path) {
    if (path.empty()) return;
    g_mkdir_with_parents(path.c_str(), 0700);
    g_chmod(path.c_str(), 0700);
}

}  // namespace

WebKitWebContext* create_web_context(Application& app, const ShellOptions& options) {
    make_private_folder(options.web_data_dir);
    make_private_folder(options.web_cache_dir);
    // Before the context: its web processes take the font configuration from the environment.
    use_cjk_font_config(options.web_cache_dir);
    WebKitWebsiteDataManager* data_manager =
        webkit_website_data_manager_new("base-data-directory", options.web_data_dir.c_str(), "base-cache-directory",
                                        options.web_cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The page is Chinese: dates and times read the Chinese way whatever the machine's locale.
    const char* languages[] = {"zh-CN", nullptr};
    webkit_web_context_set_preferred_languages(context, languages);
    register_page_scheme(context, app.context().assets,
                         [&app](WebKitURISchemeRequest* request) { app.handle_ipc_request(request); });
    if (options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &app);
    }
    return context;
}

WebKitWebView* create_web_view(WebKitWebContext* context, const std::string& launch_key, const char* handler_name,
                               bool automation) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string allowed = std::string(config::kPageOrigin) + "/*";
    const char* allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        bridge_script(launch_key, handler_name).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    WebKitUserScript* notifications =
        webkit_user_script_new(notification_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, notifications);
    webkit_user_script_unref(notifications);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name, nullptr);

    // The page plays no media, draws no WebGL, talks to no peer and never leaves its one document,
    // so the engine need not set up (and keep resident) what those features hold.
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-javascript", TRUE, "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically",
        FALSE, "enable-back-forward-navigation-gestures", FALSE, "enable-webgl", FALSE, "enable-webaudio", FALSE,
        "enable-media", FALSE, "enable-media-stream", FALSE, "enable-mediasource", FALSE, "enable-encrypted-media",
        FALSE, "enable-media-capabilities", FALSE, "enable-webrtc", FALSE, "enable-page-cache", FALSE,
        "enable-dns-prefetching", FALSE, "enable-hyperlink-auditing", FALSE, "enable-site-specific-quirks", FALSE,
        "enable-fullscreen", FALSE, nullptr);
    // Composited drawing on a software GL stack holds every layer's tiles twice over in main
    // memory (about 100 MiB for our page) and slows the web process down; painting directly
    // shows the same page, without the panels' backdrop blur.
    if (!has_gpu_render_node()) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, "settings", settings,
                                              "is-controlled-by-automation", automation ? TRUE : FALSE,
                                              nullptr));
    g_object_unref(settings);
    g_object_unref(content);

    return view;
}

}  // namespace quillharbor::shell
