#include "shell/application.h"

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>
#include <unistd.h>

#include <cstdlib>

#include "services/basic_services.h"
#include "shell/bridge_script.h"
#include "shell/notification_script.h"
#include "shell/page_server.h"
#include "shell/single_instance.h"
#include "support/paths.h"
#include "support/render_node.h"

namespace quillharbor::shell {

namespace {

constexpr const char* kHandlerName = "quillharbor";

std::string origin_of(const char* uri) {
    if (uri == nullptr) return {};
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) return {};
    std::string origin = std::string(g_uri_get_scheme(parsed)) + "://";
    if (const char* host = g_uri_get_host(parsed)) origin += host;
    if (int port = g_uri_get_port(parsed); port > 0) origin += ":" + std::to_string(port);
    g_uri_unref(parsed);
    return origin;
}

std::string scheme_of(const char* uri) {
    if (uri == nullptr) return {};
    char* scheme = g_uri_parse_scheme(uri);
    std::string text = scheme != nullptr ? scheme : "";
    g_free(scheme);
    return text;
}

GdkPixbuf* pixbuf_from_icon(const config::WindowIcon& icon) {
    if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != static_cast<size_t>(icon.width * icon.height * 4)) {
        return nullptr;
    }
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

struct Job {
    std::function<void()> run;
};

gboolean run_job(gpointer data) {
    auto* job = static_cast<Job*>(data);
    job->run();
    return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { delete static_cast<Job*>(data); }

}  // namespace

struct Application::Impl {
    GMainLoop* loop = nullptr;
    WebKitWebContext* web_context = nullptr;
    std::string launch_key;
    bool running = false;
};

// ---- Window ---------------------------------------------------------------------------

Result<void> Window::unminimize() {
    gtk_window_deiconify(window_);
    return {};
}

Result<void> Window::show() {
    gtk_widget_show_all(GTK_WIDGET(window_));
    return {};
}

Result<void> Window::hide() {
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
}

Result<void> Window::set_focus() {
    gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
}

Result<void> Window::request_user_attention(bool critical) {
    gtk_window_set_urgency_hint(window_, critical ? TRUE : FALSE);
    return {};
}

Result<void> Window::set_always_on_top(bool on) {
    gtk_window_set_keep_above(window_, on ? TRUE : FALSE);
    always_on_top_ = on;
    return {};
}

bool Window::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

// ---- GTK and WebKit callbacks ------------------------------------------------------------

namespace {

struct WindowBinding {
    Application* app;
    Window* window;
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<Application*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    const bool ours = parsed != nullptr && g_strcmp0(g_uri_get_host(parsed), "localhost") == 0;
    const std::string path = parsed != nullptr ? g_uri_get_path(parsed) : "";
    if (parsed != nullptr) g_uri_unref(parsed);
    if (!ours) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto served = serve_page_request(app->context().assets, path);
    if (!served) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, served.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
    if (served->security_policy) {
        soup_message_headers_append(headers, "Content-Security-Policy", served->security_policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* binding = static_cast<WindowBinding*>(data);
    char* text = jsc_value_to_string(value);
    std::string payload = text != nullptr ? text : "";
    g_free(text);
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    binding->app->handle_bridge_message(*binding->window, payload, [context, reply](std::string answer) {
        JSCValue* result = jsc_value_new_string(context, answer.c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    });
    return TRUE;
}

bool opens_outside(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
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
    if (link && button == 1 && !alt_or_meta && (new_window || ctrl_or_shift) && opens_outside(scheme_of(uri))) {
        services::open_uri_with_desktop(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* binding = static_cast<WindowBinding*>(data);
    WindowEvent event;
    event.kind = WindowEvent::Kind::close_requested;
    binding->app->deliver_window_event(*binding->window, event);
    return event.close_prevented ? TRUE : FALSE;
}

gboolean on_focus_change(GtkWidget*, GdkEventFocus* focus, gpointer data) {
    auto* binding = static_cast<WindowBinding*>(data);
    WindowEvent event;
    event.kind = focus->in ? WindowEvent::Kind::focused : WindowEvent::Kind::unfocused;
    binding->app->deliver_window_event(*binding->window, event);
    return FALSE;
}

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

gboolean on_quit_signal(gpointer data) {
    static_cast<Application*>(data)->exit(0);
    return G_SOURCE_CONTINUE;
}

}  // namespace

// ---- Application ---------------------------------------------------------------------------

Application::Application(config::AppContext context, ShellOptions options)
    : context_(std::move(context)),
      options_(std::move(options)),
      pool_(std::make_unique<WorkerPool>()),
      impl_(std::make_unique<Impl>()) {
    impl_->launch_key = make_launch_key();
    bridge_ = std::make_unique<Bridge>(impl_->launch_key, std::string(config::kPageOrigin), context_.permissions, *pool_,
                                       [this](std::function<void()> job) { post_to_main(std::move(job)); });
}

Application::~Application() {
    // Workers may still hold answers for the page; let them finish before the windows go.
    pool_.reset();
}

Result<void> Application::init_toolkit() {
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open display");
    return {};
}

void Application::add_service(std::shared_ptr<services::Service> service) { bridge_->add_service(std::move(service)); }

void Application::set_own_command_handler(OwnCommandHandler handler) {
    bridge_->set_own_command_handler(std::move(handler));
}

Window* Application::window(std::string_view label) {
    for (auto& window : windows_) {
        if (window->label() == label) return window.get();
    }
    return nullptr;
}

Result<void> Application::create_windows() {
    WebKitWebsiteDataManager* data_manager =
        webkit_website_data_manager_new("base-data-directory", options_.web_data_dir.c_str(), "base-cache-directory",
                                        options_.web_cache_dir.c_str(), nullptr);
    impl_->web_context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    WebKitWebContext* web_context = impl_->web_context;
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const std::string scheme(config::kScheme);
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    GdkPixbuf* icon = pixbuf_from_icon(context_.default_icon);
    for (const auto& config : context_.windows) {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        const std::string allowed = std::string(config::kPageOrigin) + "/*";
        const char* allow_list[] = {allowed.c_str(), nullptr};
        WebKitUserScript* script = webkit_user_script_new(
            bridge_script(impl_->launch_key, kHandlerName).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        WebKitUserScript* notifications =
            webkit_user_script_new(notification_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content, notifications);
        webkit_user_script_unref(notifications);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);

        WebKitSettings* settings = webkit_settings_new_with_settings(
            "enable-javascript", TRUE, "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically",
            FALSE, "enable-back-forward-navigation-gestures", FALSE, nullptr);
        // Composited drawing on a software GL stack holds every layer's tiles twice over in main
        // memory (about 100 MiB for our page) and slows the web process down; painting directly
        // shows the same page, without the panels' backdrop blur.
        if (!has_gpu_render_node()) {
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        }
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                  "user-content-manager", content, "settings", settings,
                                                  "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
                                                  nullptr));
        g_object_unref(settings);
        g_object_unref(content);

        GtkWidget* gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(gtk_window), config.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(gtk_window), config.width, config.height);
        GdkGeometry geometry{};
        geometry.min_width = config.min_width;
        geometry.min_height = config.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(gtk_window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
        if (config.centered) gtk_window_set_position(GTK_WINDOW(gtk_window), GTK_WIN_POS_CENTER);
        gtk_window_set_resizable(GTK_WINDOW(gtk_window), config.resizable);
        gtk_window_set_decorated(GTK_WINDOW(gtk_window), config.decorations);
        gtk_window_set_keep_above(GTK_WINDOW(gtk_window), config.always_on_top);
        gtk_window_set_role(GTK_WINDOW(gtk_window), config.label.c_str());
        if (icon != nullptr) gtk_window_set_icon(GTK_WINDOW(gtk_window), icon);
        gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(view));

        windows_.push_back(std::make_unique<Window>(*this, config.label, GTK_WINDOW(gtk_window), view));
        Window* window = windows_.back().get();
        auto* binding = new WindowBinding{this, window};
        g_object_set_data_full(G_OBJECT(gtk_window), "quillharbor-binding", binding,
                               [](gpointer p) { delete static_cast<WindowBinding*>(p); });
        g_signal_connect(webkit_web_view_get_user_content_manager(view),
                         (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                         G_CALLBACK(on_script_message), binding);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), binding);
        g_signal_connect(gtk_window, "delete-event", G_CALLBACK(on_delete_event), binding);
        g_signal_connect(gtk_window, "focus-in-event", G_CALLBACK(on_focus_change), binding);
        g_signal_connect(gtk_window, "focus-out-event", G_CALLBACK(on_focus_change), binding);

        const std::string url = std::string(config::kPageOrigin) + "/" + config.page;
        webkit_web_view_load_uri(view, url.c_str());
        gtk_widget_show(GTK_WIDGET(view));
        if (config.visible && !(options_.start_hidden && config.label == "main")) {
            gtk_widget_show(gtk_window);
            if (config.focus) gtk_window_present(GTK_WINDOW(gtk_window));
        } else {
            gtk_widget_realize(gtk_window);
        }
    }
    if (icon != nullptr) g_object_unref(icon);
    return {};
}

int Application::run() {
    impl_->loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, on_quit_signal, this);
    g_unix_signal_add(SIGINT, on_quit_signal, this);
    if (auto created = create_windows(); !created) {
        std::fprintf(stderr, "%s\n", created.error().c_str());
        return 1;
    }
    if (setup_hook_) {
        if (auto setup = setup_hook_(*this); !setup) {
            std::fprintf(stderr, "%s\n", setup.error().c_str());
            return 1;
        }
    }
    impl_->running = true;
    g_main_loop_run(impl_->loop);
    impl_->running = false;
    // Answers still queued for the session bus (the tray menu's "退出" among them) go out
    // before the process ends.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    return exit_code_;
}

void Application::handle_bridge_message(Window& window, const std::string& payload,
                                        std::function<void(std::string)> reply) {
    auto answer = [reply = std::move(reply)](Outcome outcome) {
        services::Json envelope = services::Json::object();
        envelope["ok"] = outcome.ok;
        if (outcome.ok) {
            envelope["value"] = std::move(outcome.value);
        } else {
            envelope["error"] = std::move(outcome.error);
        }
        // Text from files or the database may hold invalid UTF-8; replace rather than fail.
        reply(envelope.dump(-1, ' ', false, services::Json::error_handler_t::replace));
    };
    services::Json message = services::Json::parse(payload, nullptr, false);
    if (message.is_discarded() || !message.is_object() || !message.contains("name") || !message["name"].is_string()) {
        answer(Outcome::failure("malformed bridge request"));
        return;
    }
    BridgeRequest request;
    request.name = message["name"].get<std::string>();
    request.args = message.contains("args") ? message["args"] : services::Json::object();
    request.key = message.contains("key") && message["key"].is_string() ? message["key"].get<std::string>() : "";
    request.origin = origin_of(webkit_web_view_get_uri(window.web_view()));
    request.window = window.label();
    bridge_->handle(std::move(request), std::move(answer));
}

void Application::deliver_window_event(Window& window, WindowEvent& event) {
    if (window_hook_) window_hook_(window, event);
}

void Application::post_to_main(std::function<void()> job) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_job, new Job{std::move(job)}, free_job);
}

void Application::show_file_dialog(const services::FileDialogRequest& request, std::function<void(services::Json)> done) {
    Window* main = window("main");
    const bool save = request.kind == services::FileDialogRequest::Kind::save;
    const GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.empty() ? nullptr : request.title.c_str(), main != nullptr ? main->gtk_window() : nullptr, action,
        save ? "保存" : "选择", "取消");
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(files, !save && request.multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    gtk_file_chooser_set_local_only(files, TRUE);
    for (const auto& filter : request.filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.name.c_str());
        for (const auto& ext : filter.extensions) {
            // Match the extension in either letter case.
            std::string pattern = "*.";
            for (char c : ext) {
                if (g_ascii_isalpha(c)) {
                    pattern += '[';
                    pattern += g_ascii_tolower(c);
                    pattern += g_ascii_toupper(c);
                    pattern += ']';
                } else {
                    pattern += c;
                }
            }
            gtk_file_filter_add_pattern(f, pattern.c_str());
        }
        for (const auto& type : filter.mime_types) gtk_file_filter_add_mime_type(f, type.c_str());
        gtk_file_chooser_add_filter(files, f);
    }
    if (!request.default_path.empty()) {
        const std::string& path = request.default_path;
        if (is_absolute_path(path) && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(files, path.c_str());
        } else if (save) {
            char* base = g_path_get_basename(path.c_str());
            if (is_absolute_path(path)) {
                char* dir = g_path_get_dirname(path.c_str());
                gtk_file_chooser_set_current_folder(files, dir);
                g_free(dir);
            }
            gtk_file_chooser_set_current_name(files, base);
            g_free(base);
        }
    }
    struct Pending {
        std::function<void(services::Json)> done;
        bool multiple;
    };
    auto* pending = new Pending{std::move(done), !save && request.multiple};
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                         auto* pending = static_cast<Pending*>(data);
                         services::Json answer = nullptr;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                             services::Json list = services::Json::array();
                             for (GSList* it = names; it != nullptr; it = it->next) {
                                 list.push_back(static_cast<char*>(it->data));
                             }
                             g_slist_free_full(names, g_free);
                             if (pending->multiple) {
                                 answer = list;
                             } else if (!list.empty()) {
                                 answer = list.front();
                             }
                         }
                         pending->done(std::move(answer));
                         delete pending;
                         g_object_unref(dialog);
                     }),
                     pending);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void Application::show_message_dialog(const services::MessageDialogRequest& request, std::function<void(bool)> done) {
    Window* main = window("main");
    const GtkMessageType type = request.kind == services::MessageDialogRequest::Kind::error     ? GTK_MESSAGE_ERROR
                                : request.kind == services::MessageDialogRequest::Kind::warning ? GTK_MESSAGE_WARNING
                                : request.confirm                                               ? GTK_MESSAGE_QUESTION
                                                                                                : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(main != nullptr && main->is_visible() ? main->gtk_window() : nullptr,
                                               GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE, "%s",
                                               request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.empty() ? context_.product_name.c_str() : request.title.c_str());
    if (request.confirm) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label.empty() ? "取消" : request.cancel_label.c_str(),
                              GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.empty() ? "确定" : request.ok_label.c_str(),
                          GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    auto* pending = new std::function<void(bool)>(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                         auto* done = static_cast<std::function<void(bool)>*>(data);
                         (*done)(response == GTK_RESPONSE_OK);
                         delete done;
                         gtk_widget_destroy(GTK_WIDGET(dialog));
                     }),
                     pending);
    gtk_widget_show_all(dialog);
}

void Application::emit(std::uint32_t channel, services::Json message) {
    post_to_main([this, channel, message = std::move(message)] {
        Window* main = window("main");
        if (main == nullptr) return;
        const std::string script = "window.__QUILLHARBOR__ && window.__QUILLHARBOR__.deliver(" +
                                   std::to_string(channel) + ", " +
                                   message.dump(-1, ' ', false, services::Json::error_handler_t::replace) + ");";
        webkit_web_view_evaluate_javascript(main->web_view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    });
}

std::string Application::shell_version() const {
    return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
           "." + std::to_string(webkit_get_micro_version());
}

void Application::restart() {
    for (auto& hook : restart_hooks_) hook();
    char* self = g_file_read_link("/proc/self/exe", nullptr);
    std::vector<char*> argv;
    std::string program = self != nullptr ? self : (options_.arguments.empty() ? "" : options_.arguments.front());
    g_free(self);
    argv.push_back(program.data());
    for (size_t i = 1; i < options_.arguments.size(); ++i) argv.push_back(options_.arguments[i].data());
    argv.push_back(nullptr);
    // The mark tells the new process to wait until this one has let go of the data folder.
    gchar** environment = g_environ_setenv(g_get_environ(), kRestartedFromVariable,
                                           std::to_string(getpid()).c_str(), TRUE);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), environment, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                       &error)) {
        g_warning("restart failed: %s", error->message);
        g_clear_error(&error);
    }
    g_strfreev(environment);
    exit(0);
}

void Application::exit(int code) {
    exit_code_ = code;
    if (impl_->loop != nullptr && impl_->running) {
        g_main_loop_quit(impl_->loop);
    } else {
        std::exit(code);
    }
}

void show_startup_failure_dialog(const std::string& title, const std::string& message) {
    if (!gtk_init_check(nullptr, nullptr)) return;
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace quillharbor::shell
