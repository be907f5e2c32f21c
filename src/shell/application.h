#pragma once
// The application shell: the GTK main loop, the windows of the packaged configuration, the
// bridge, and the ports (src/ports/shell.h) through which services and own commands reach
// the shell. Its jobs live in rooms of their own: window.cpp, web_view.cpp (web view and its
// scripts), page_scheme.cpp (page serving), navigation_policy.cpp, dialogs.cpp, restart.cpp.
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "config/app_config.h"
#include "ports/shell.h"
#include "shell/bridge.h"
#include "support/result.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace quillharbor::shell {

class Application;

// A window of the configuration, by label.
class Window final : public ports::Window {
public:
    Window(Application& app, std::string label, GtkWindow* window, WebKitWebView* view)
        : app_(app), label_(std::move(label)), window_(window), view_(view) {}

    const std::string& label() const { return label_; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }

    Result<void> unminimize() override;
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> set_focus() override;
    // Critical attention makes the window urgent until it is focused; none stops that.
    Result<void> request_user_attention(bool critical) override;
    Result<void> set_always_on_top(bool on) override;
    bool is_visible() const;
    bool is_always_on_top() const { return always_on_top_; }

private:
    Application& app_;
    std::string label_;
    GtkWindow* window_;
    WebKitWebView* view_;
    bool always_on_top_ = false;
};

struct WindowEvent {
    enum class Kind { close_requested, focused, unfocused } kind = Kind::close_requested;
    bool close_prevented = false;
    void prevent_close() { close_prevented = true; }
};

struct ShellOptions {
    std::vector<std::string> arguments;  // argv, kept for restarts
    bool automation = false;             // started by WebKitWebDriver
    bool start_hidden = false;           // main window starts hidden (tray only)
    std::string web_data_dir;            // persistent page storage
    std::string web_cache_dir;
};

class Application final : public ports::Shell {
public:
    Application(config::AppContext context, ShellOptions options);
    ~Application() override;

    // Opens the display. Fails when there is none.
    static Result<void> init_toolkit();

    void add_service(std::shared_ptr<services::Service> service);
    void set_own_command_handler(OwnCommandHandler handler);
    void set_setup_hook(std::function<Result<void>(Application&)> hook) { setup_hook_ = std::move(hook); }
    void set_window_event_hook(std::function<void(Window&, WindowEvent&)> hook) { window_hook_ = std::move(hook); }
    void add_restart_hook(std::function<void()> hook) { restart_hooks_.push_back(std::move(hook)); }
    // Run after the restart hooks when the restart starts an installed update, which must
    // take the data folder while this process waits for its word.
    void add_handover_hook(std::function<void()> hook) { handover_hooks_.push_back(std::move(hook)); }
    // Called when a window's page goes away (a reload or a crash of the web process), before
    // the next page can send anything.
    void add_page_life_hook(std::function<void()> hook) { page_life_hooks_.push_back(std::move(hook)); }
    void end_page_life();

    template <class T>
    void manage(T state) {
        state_[std::type_index(typeid(T))] = std::make_shared<T>(std::move(state));
    }
    template <class T>
    const T& state() const {
        return *std::any_cast<std::shared_ptr<T>>(state_.at(std::type_index(typeid(T))));
    }

    const config::AppContext& context() const { return context_; }
    const ShellOptions& options() const { return options_; }
    Window* window(std::string_view label);
    ports::Window* find_window(std::string_view label) override { return window(label); }

    // Creates the windows, calls the setup hook, runs the loop; the loop's exit code.
    int run();

    // ports::Shell
    void post_to_main(std::function<void()> job) override;
    void show_file_dialog(const ports::FileDialogRequest& request, std::function<void(ports::Json)> done) override;
    void show_message_dialog(const ports::MessageDialogRequest& request, std::function<void(bool)> done) override;
    void emit(std::uint32_t channel, ports::Json message) override;
    std::string shell_version() const override;
    void restart() override;
    void set_restart_program(std::string path) override;
    void exit(int code) override;

    // Shell internals, called from GTK and WebKit callbacks.
    // `origin` is the origin of the page the message came from.
    void handle_bridge_message(Window& window, std::string origin, std::string_view payload,
                               std::function<void(std::string)> reply);
    // A request to the bridge's side door (large answers, and requests too large for a message).
    void handle_ipc_request(WebKitURISchemeRequest* request);
    void deliver_window_event(Window& window, WindowEvent& event);

    struct Impl;

private:
    Result<void> create_windows();
    // Hands a request to the bridge; its answer's envelope goes to `reply`.
    void route(BridgeRequest request, std::function<void(std::string)> reply);

    config::AppContext context_;
    ShellOptions options_;
    std::unique_ptr<WorkerPool> pool_;
    std::unique_ptr<Bridge> bridge_;
    std::map<std::type_index, std::any> state_;
    std::function<Result<void>(Application&)> setup_hook_;
    std::function<void(Window&, WindowEvent&)> window_hook_;
    std::vector<std::function<void()>> restart_hooks_;
    std::vector<std::function<void()>> handover_hooks_;
    std::vector<std::function<void()>> page_life_hooks_;
    std::mutex restart_program_mutex_;
    std::string restart_program_;
    std::vector<std::unique_ptr<Window>> windows_;
    std::unique_ptr<Impl> impl_;
    int exit_code_ = 0;
};

// Shows a start-up failure in a native message dialog when a display can be opened.
void show_startup_failure_dialog(const std::string& title, const std::string& message);

// Once GTK runs: the class part of the windows' WM_CLASS is the program's name as it stands,
// not GTK's capitalised copy, so both parts equal the desktop entry's StartupWMClass.
void use_program_name_as_window_class();

}  // namespace quillharbor::shell
