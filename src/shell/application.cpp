/*
 * Runs the GTK shell: it builds one web view and one top-level window per configured window, ties
 * their GTK and WebKit signals to the Application through a per-window binding, and runs the main
 * loop until exit. A script message from the page is parsed, stamped with the page's origin and
 * the window's label, and routed to the Bridge. The answer desk turns each outcome into an
 * envelope, which goes back to the page as a JavaScript string. Side-door requests take the same
 * route, with the window found by its view. The bridge and the answer desk both reach the main
 * thread through post_to_main.
 */
#include "shell/application.h"

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <malloc.h>

#include <cstdlib>
#include <string_view>

#include "bridge/answer.h"
#include "shell/answer_channel.h"
#include "shell/navigation_policy.h"
#include "shell/web_view.h"
#include "support/json_string.h"

namespace quillharbor::shell {

namespace {

constexpr const char* kHandlerName = "quillharbor";

// Returns null unless the buffer holds exactly width × height × 4 RGBA bytes; a 16×16 icon needs
// 1024. Rows are width*4 bytes long with alpha. The pixbuf keeps its own reference to the bytes,
// so dropping ours here does not free them, and the caller owns the returned pixbuf.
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

// Carries a std::function through g_main_context_invoke_full as a gpointer. run_job runs it once,
// because it returns G_SOURCE_REMOVE, and free_job deletes it as the destroy notify.
struct Job {
    std::function<void()> run;
};

gboolean run_job(gpointer data) {
    auto* job = static_cast<Job*>(data);
    job->run();
    return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { delete static_cast<Job*>(data); }

// One per window, owned by the GtkWindow's object data and deleted with it. It is the user data of
// every signal handler connected in create_windows.
struct WindowBinding {
    Application* app;
    Window* window;
    // The origin of the view's current address, worked out when the address changes rather
    // than on every message: the address is what it was, so the check is the same.
    std::string origin;
};

void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    static_cast<WindowBinding*>(data)->origin = origin_of(webkit_web_view_get_uri(view));
}

// The context and the reply are referenced because the answer callback may run later, after a
// worker's answer is posted back to the main loop. The callback drops both references once it has
// replied. Returning TRUE tells WebKit that a reply will come.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* binding = static_cast<WindowBinding*>(data);
    char* text = jsc_value_to_string(value);
    const std::string_view payload = text != nullptr ? text : "";
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    // The payload is read before this returns; it is not copied.
    binding->app->handle_bridge_message(*binding->window, binding->origin, payload, [context, reply](std::string answer) {
        // The web view keeps a text that is all ASCII one byte a character, through its copies
        // into the web process and the page's parse; one character beyond ASCII would make the
        // whole answer two bytes a character. The string is made over the text itself.
        auto* owned = new std::string(json_text_in_ascii(std::move(answer)));
        // The GBytes takes ownership of the heap string and deletes it when JavaScriptCore
        // releases the bytes, so the text is handed over without another copy.
        GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
        JSCValue* result = jsc_value_new_string_from_bytes(context, bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    });
    g_free(text);
    return TRUE;
}

// Every load start ends the page's life, so answers kept for the old page are dropped before the
// new page can ask for them.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_STARTED) static_cast<WindowBinding*>(data)->app->end_page_life();
    // Start-up leaves freed memory in the allocator (the decompressed copies of the page's files
    // among it); once the page has loaded, it goes back to the system instead of staying for
    // the whole run.
    if (event == WEBKIT_LOAD_FINISHED) {
        // Runs once, two seconds after each finished load, reloads included; glibc's
        // malloc_trim(0) releases free heap memory without keeping any padding.
        g_timeout_add_seconds(2, [](gpointer) -> gboolean {
            malloc_trim(0);
            return G_SOURCE_REMOVE;
        }, nullptr);
    }
}

// A crashed web process ends the page's life just as a reload does.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    static_cast<WindowBinding*>(data)->app->end_page_life();
}

// The window event hook may call prevent_close; returning TRUE then stops GTK's default handling,
// so the window stays.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* binding = static_cast<WindowBinding*>(data);
    WindowEvent event;
    event.kind = WindowEvent::Kind::close_requested;
    binding->app->deliver_window_event(*binding->window, event);
    return event.close_prevented ? TRUE : FALSE;
}

// Returns FALSE so GTK's own focus handling still runs after the hook.
gboolean on_focus_change(GtkWidget*, GdkEventFocus* focus, gpointer data) {
    auto* binding = static_cast<WindowBinding*>(data);
    WindowEvent event;
    event.kind = focus->in ? WindowEvent::Kind::focused : WindowEvent::Kind::unfocused;
    binding->app->deliver_window_event(*binding->window, event);
    return FALSE;
}

// G_SOURCE_CONTINUE keeps the signal source installed. A later SIGTERM or SIGINT calls exit again,
// which quits the loop while it runs and otherwise calls std::exit.
gboolean on_quit_signal(gpointer data) {
    static_cast<Application*>(data)->exit(0);
    return G_SOURCE_CONTINUE;
}

}  // namespace

// The loop is made in run and the web context in create_windows. The launch key is made once and
// shared by the answer desk, the bridge and every web view's script. running is true only while
// g_main_loop_run is on the stack, which exit checks.
struct Application::Impl {
    GMainLoop* loop = nullptr;
    WebKitWebContext* web_context = nullptr;
    std::string launch_key;
    std::unique_ptr<bridge::AnswerDesk> answers;
    bool running = false;
};

Application::Application(config::AppContext context, ShellOptions options)
    : context_(std::move(context)),
      options_(std::move(options)),
      pool_(std::make_unique<WorkerPool>()),
      impl_(std::make_unique<Impl>()) {
    // The key must exist before the answer desk and the bridge are built, since each takes its own
    // copy.
    impl_->launch_key = make_launch_key();
    impl_->answers = std::make_unique<bridge::AnswerDesk>(
        impl_->launch_key, std::string(config::kPageOrigin), [this](std::function<void()> job) { post_to_main(std::move(job)); });
    bridge_ = std::make_unique<Bridge>(impl_->launch_key, std::string(config::kPageOrigin), context_.permissions, *pool_,
                                       [this](std::function<void()> job) { post_to_main(std::move(job)); });
}

Application::~Application() {
    // Workers may still hold answers for the page; let them finish before the windows go.
    pool_.reset();
}

void use_program_name_as_window_class() {
    // g_get_prgname returns null when no program name was set; the class is then left as GTK chose
    // it.
    if (const char* name = g_get_prgname(); name != nullptr) gdk_set_program_class(name);
}

Result<void> Application::init_toolkit() {
    // With null arguments GTK reads no command line; the check fails when no display can be
    // opened.
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open display");
    use_program_name_as_window_class();
    return {};
}

void Application::add_service(std::shared_ptr<services::Service> service) { bridge_->add_service(std::move(service)); }

void Application::set_own_command_handler(OwnCommandHandler handler) {
    bridge_->set_own_command_handler(std::move(handler));
}

// A linear search that returns the first window with the label, or null.
Window* Application::window(std::string_view label) {
    for (auto& window : windows_) {
        if (window->label() == label) return window.get();
    }
    return nullptr;
}

Result<void> Application::create_windows() {
    // One web context serves every window's view.
    impl_->web_context = create_web_context(*this, options_);
    GdkPixbuf* icon = pixbuf_from_icon(context_.default_icon);
    for (const auto& config : context_.windows) {
        WebKitWebView* view = create_web_view(impl_->web_context, impl_->launch_key, kHandlerName, options_.automation);
        GtkWidget* gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(gtk_window), config.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(gtk_window), config.width, config.height);
        GdkGeometry geometry{};
        geometry.min_width = config.min_width;
        geometry.min_height = config.min_height;
        // Only the minimum size is used from these hints.
        gtk_window_set_geometry_hints(GTK_WINDOW(gtk_window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
        if (config.centered) gtk_window_set_position(GTK_WINDOW(gtk_window), GTK_WIN_POS_CENTER);
        gtk_window_set_resizable(GTK_WINDOW(gtk_window), config.resizable);
        gtk_window_set_decorated(GTK_WINDOW(gtk_window), config.decorations);
        gtk_window_set_keep_above(GTK_WINDOW(gtk_window), config.always_on_top);
        gtk_window_set_role(GTK_WINDOW(gtk_window), config.label.c_str());
        if (icon != nullptr) gtk_window_set_icon(GTK_WINDOW(gtk_window), icon);
        gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(view));

        // windows_ holds pointers, so the Window's address stays fixed when later windows are
        // added, and the binding may keep it as a raw pointer.
        windows_.push_back(std::make_unique<Window>(*this, config.label, GTK_WINDOW(gtk_window), view));
        Window* window = windows_.back().get();
        auto* binding = new WindowBinding{this, window, {}};
        g_object_set_data_full(G_OBJECT(gtk_window), "quillharbor-binding", binding,
                               [](gpointer p) { delete static_cast<WindowBinding*>(p); });
        // The detailed signal receives only messages sent to the handler named kHandlerName, the
        // same name given to create_web_view.
        g_signal_connect(webkit_web_view_get_user_content_manager(view),
                         (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                         G_CALLBACK(on_script_message), binding);
        install_navigation_policy(view);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), binding);
        g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), binding);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), binding);
        g_signal_connect(gtk_window, "delete-event", G_CALLBACK(on_delete_event), binding);
        g_signal_connect(gtk_window, "focus-in-event", G_CALLBACK(on_focus_change), binding);
        g_signal_connect(gtk_window, "focus-out-event", G_CALLBACK(on_focus_change), binding);

        // For example, page "index.html" loads kPageOrigin + "/index.html".
        const std::string url = std::string(config::kPageOrigin) + "/" + config.page;
        webkit_web_view_load_uri(view, url.c_str());
        gtk_widget_show(GTK_WIDGET(view));
        // When start_hidden is set, the window labelled "main" stays hidden even if configured
        // visible. Hidden windows are still realized.
        if (config.visible && !(options_.start_hidden && config.label == "main")) {
            gtk_widget_show(gtk_window);
            if (config.focus) gtk_window_present(GTK_WINDOW(gtk_window));
        } else {
            gtk_widget_realize(gtk_window);
        }
    }
    // Each window took its own reference to the icon; this drops the local one.
    if (icon != nullptr) g_object_unref(icon);
    return {};
}

int Application::run() {
    impl_->loop = g_main_loop_new(nullptr, FALSE);
    // The signal sources exist before any window. A signal during setup calls exit while running
    // is false, so the process ends through std::exit.
    g_unix_signal_add(SIGTERM, on_quit_signal, this);
    g_unix_signal_add(SIGINT, on_quit_signal, this);
    if (auto created = create_windows(); !created) {
        std::fprintf(stderr, "%s\n", created.error().c_str());
        return 1;
    }
    // The hook runs after the windows exist, so it can find them by label.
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
    // Holds the code given to exit, or 0.
    return exit_code_;
}

void Application::handle_bridge_message(Window& window, std::string origin, std::string_view payload,
                                        std::function<void(std::string)> reply) {
    // A message that cannot be parsed is answered through the desk and never reaches the bridge.
    auto parsed = parse_bridge_message(payload);
    if (!parsed) {
        impl_->answers->answer(Outcome::failure(parsed.error()), std::move(reply));
        return;
    }
    BridgeRequest request = std::move(*parsed);
    // The origin and the window are set by the shell after parsing, so nothing the payload says
    // for them is kept.
    request.origin = std::move(origin);
    request.window = window.label();
    route(std::move(request), std::move(reply));
}

void Application::route(BridgeRequest request, std::function<void(std::string)> reply) {
    // Turns the bridge's Outcome into the desk's envelope for reply; the bridge delivers outcomes
    // on the main thread.
    auto answer = [reply = std::move(reply), answers = impl_->answers.get()](Outcome outcome) {
        answers->answer(std::move(outcome), reply);
    };
    bridge_->handle(std::move(request), std::move(answer));
}

void Application::handle_ipc_request(WebKitURISchemeRequest* request) {
    serve_side_door(request, impl_->answers->store(), impl_->answers->pieces(),
                    [this](WebKitWebView* view, BridgeRequest routed, std::function<void(std::string)> reply) {
                        // When no window's view matches, the label is left as the request arrived.
                        for (const auto& window : windows_) {
                            if (window->web_view() == view) routed.window = window->label();
                        }
                        route(std::move(routed), std::move(reply));
                    });
}

void Application::end_page_life() {
    // The ids of answers not yet fetched went with the page that was given them.
    impl_->answers->end_page_life();
    for (auto& hook : page_life_hooks_) hook();
}

void Application::deliver_window_event(Window& window, WindowEvent& event) {
    if (window_hook_) window_hook_(window, event);
}

void Application::post_to_main(std::function<void()> job) {
    // On the thread that owns the default context the job may run at once inside this call; from
    // any other thread it is queued for the main loop.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_job, new Job{std::move(job)}, free_job);
}

void Application::emit(std::uint32_t channel, ports::Json message) {
    // Messages go only to the window labelled "main" and are dropped when there is none. The guard
    // on window.__QUILLHARBOR__ ignores pages without the bridge script. The replace handler
    // substitutes invalid UTF-8 instead of throwing.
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

void Application::exit(int code) {
    exit_code_ = code;
    // Inside the loop, quitting lets run return the code; before or after it, the process ends at
    // once.
    if (impl_->loop != nullptr && impl_->running) {
        g_main_loop_quit(impl_->loop);
    } else {
        std::exit(code);
    }
}

}  // namespace quillharbor::shell
