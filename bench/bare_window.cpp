// The yardstick for the start-up benchmark: the least a WebKitGTK window needs to do what the
// program's shell does, with nothing of the program in it. One window with a web view, a page
// from a secure custom scheme, a script message handler with reply that echoes what it gets,
// and the same invoke function at document start. bench/startup drives it beside the program
// through WebKitWebDriver, so it accepts automation the way the program does.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string_view>

#include "support/render_node.h"

namespace {

constexpr const char* kScheme = "quillharbor";
constexpr const char* kPage = "quillharbor://localhost/index.html";
constexpr const char* kHandlerName = "quillharbor";

constexpr std::string_view kDocument = R"HTML(<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <title>bare window</title>
    <script type="module" src="/main.js"></script>
  </head>
  <body>
    <div id="app"></div>
  </body>
</html>
)HTML";

constexpr std::string_view kModule = R"JS(performance.mark('quillharbor:mounted');
document.documentElement.dataset.appMounted = 'true';
)JS";

// Shaped like the program's bridge script, less the launch key and the channels: a JSON
// string goes out, a JSON string comes back and is parsed.
constexpr const char* kBridgeScript = R"JS((() => {
  "use strict";
  const handler = window.webkit.messageHandlers["quillharbor"];
  const text = (value) => (value instanceof Error ? value.message : String(value));
  function invoke(name, args) {
    let payload;
    try {
      payload = JSON.stringify({ name: String(name), args: args === undefined || args === null ? {} : args });
    } catch (error) {
      return Promise.reject(text(error));
    }
    return handler.postMessage(payload).then(
      (answer) => JSON.parse(answer),
      (error) => {
        throw text(error);
      });
  }
  Object.defineProperty(window, "__QUILLHARBOR__", {
    value: Object.freeze({ desktop: true, invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

GMainLoop* loop = nullptr;
WebKitWebView* view = nullptr;

void finish_with_text(WebKitURISchemeRequest* request, std::string_view body, const char* type) {
    // The texts are static, so the stream can point at them without a copy.
    GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, type);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (g_strcmp0(path, "/main.js") == 0) {
        finish_with_text(request, kModule, "text/javascript");
    } else if (g_strcmp0(path, "/index.html") == 0 || g_strcmp0(path, "/") == 0) {
        finish_with_text(request, kDocument, "text/html");
    } else {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    char* text = jsc_value_to_string(value);
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), text != nullptr ? text : "");
    g_free(text);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "bare-window");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

gboolean on_quit_signal(gpointer) {
    g_main_loop_quit(loop);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    bool automation = false;
    bool composited = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) automation = true;
        if (std::strcmp(argv[i], "--composited") == 0) composited = true;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        g_printerr("cannot open display\n");
        return 1;
    }

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const char* allow_list[] = {"quillharbor://localhost/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::quillharbor", G_CALLBACK(on_script_message),
                     nullptr);

    // The program draws without compositing where the machine has no GPU; the yardstick draws
    // the same way, so the comparison is of the page and the core, not of the drawing mode.
    // "--composited" keeps WebKit's default for a look at what the choice saves.
    WebKitSettings* settings = webkit_settings_new();
    if (!composited && !quillharbor::has_gpu_render_node()) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "settings", settings, "is-controlled-by-automation",
                                        automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare window");
    gtk_window_set_default_size(GTK_WINDOW(window), 1240, 800);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    loop = g_main_loop_new(nullptr, FALSE);
    g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
    g_unix_signal_add(SIGTERM, on_quit_signal, nullptr);
    g_unix_signal_add(SIGINT, on_quit_signal, nullptr);

    webkit_web_view_load_uri(view, kPage);
    gtk_widget_show_all(window);
    g_main_loop_run(loop);
    return 0;
}
