#include "lib.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "commands/all_commands.h"
#include "commands/launch.h"
#include "config/app_config.h"
#include "database.h"
#include "services/autostart.h"
#include "services/app.h"
#include "services/dialog.h"
#include "services/opener.h"
#include "services/path.h"
#include "services/process.h"
#include "services/log.h"
#include "services/notification.h"
#include "services/sql.h"
#include "services/store.h"
#include "services/clipboard.h"
#include "services/vault.h"
#include "services/updater/handover.h"
#include "services/updater/updater_service.h"
#include "shell/application.h"
#include "shell/clipboard.h"
#include "shell/single_instance.h"
#include "support/environment.h"
#include "support/os_error.h"
#include "support/paths.h"
#include "vault/key_derivation.h"

namespace quillharbor {

namespace {

using services::Json;

bool has_argument(const std::vector<std::string>& arguments, std::string_view flag) {
    return std::find(arguments.begin() + std::min<size_t>(1, arguments.size()), arguments.end(), flag) !=
           arguments.end();
}

// Builds the packaged configuration on a thread with an 8 MiB stack and waits for it.
Result<config::AppContext> build_context_on_thread(const config::PageAssetTable& page) {
    struct Work {
        const config::PageAssetTable* page;
        std::optional<config::AppContext> context;
        std::string error;
    } work{&page, std::nullopt, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8u * 1024u * 1024u);
    pthread_t thread;
    const int created = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto* work = static_cast<Work*>(data);
            try {
                work->context = config::generated_context(*work->page);
            } catch (const std::exception& error) {
                work->error = error.what();
            }
            return nullptr;
        },
        &work);
    pthread_attr_destroy(&attributes);
    if (created != 0) return fail("unable to create thread with 8MiB stack: " + os_error_text(created));
    pthread_join(thread, nullptr);
    if (!work.context) return fail("failed to build the packaged configuration: " + work.error);
    return std::move(*work.context);
}

// The services in their fixed order, made once the application (their port to the shell)
// exists.
using ServiceFactory = std::function<std::shared_ptr<services::Service>(shell::Application&)>;

std::unique_ptr<shell::Tray> tray_icon;

// The web view's caches may be thrown away at any time, so they go where caches belong.
std::string web_cache_directory(const EnvLookup& env) {
    const std::string base = xdg_base_directory(env, "XDG_CACHE_HOME", ".cache").value_or(temp_directory(env));
    return join_path(join_path(base, config::kIdentifier), "webview");
}

}  // namespace

void show_main_window(ports::Windows& app) {
    ports::Window* main = app.find_window("main");
    if (main == nullptr) return;
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
}

void on_tray_icon_event(ports::Windows& app, const shell::TrayIconEvent& event) {
    if (event.kind == shell::TrayIconEvent::Kind::click && event.button == shell::TrayButton::left &&
        event.state == shell::TrayButtonState::up) {
        show_main_window(app);
    }
}

void on_tray_menu_event(shell::Application& app, const std::string& id) {
    if (id == "open") {
        show_main_window(app);
    } else if (id == "quit") {
        app.exit(0);
    }
}

void hide_on_close(shell::Window& window, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::close_requested) return;
    event.prevent_close();
    (void)window.hide();
}

Result<void> setup_tray(shell::Application& app) {
    services::write_startup_line(app.context().version);
    const auto& icon = app.context().default_icon;
    if (icon.rgba.empty()) return fail("missing default window icon");
    shell::TraySpec spec;
    spec.id = app.context().identifier;
    spec.tooltip = "栖羽台 · 本地个人工作台";
    spec.items = {{"open", "打开栖羽台"}, {"quit", "退出"}};
    spec.icon_width = icon.width;
    spec.icon_height = icon.height;
    spec.icon_rgba = icon.rgba;
    shell::TrayHandlers handlers;
    handlers.on_icon = [&app](const shell::TrayIconEvent& event) { on_tray_icon_event(app, event); };
    handlers.on_menu = [&app](const std::string& id) { on_tray_menu_event(app, id); };
    auto tray = shell::Tray::create(spec, std::move(handlers));
    if (!tray) return fail(tray.error());
    tray_icon = std::move(*tray);
    return {};
}

int run(int argc, char** argv, const config::PageAssetTable& page) {
    std::vector<std::string> arguments(argv, argv + argc);
    // Started by a version that installed this one: it waits for the word that this one is up.
    int started_pipe = services::updater::take_started_pipe();
    // Before anything of the program's own is set: what the programs it starts inherit.
    commands::remember_launch_environment(environ);

    // The steps of start-up, in their fixed order.

    // One program per data folder, holding it until the process ends; a second start
    // brings the running one forward instead of touching the data.
    auto instance = shell::claim_single_instance(default_data_directory(process_environment()), arguments);
    if (!instance.instance) return instance.exit_code;

    // The data directory, with any pending move, before anything else exists.
    auto data = prepare_data_directory(OldCopies::leave);
    if (!data) {
        const std::string message = "failed to initialize data directory: " + data.error();
        std::fprintf(stderr, "%s\n", message.c_str());
        shell::show_startup_failure_dialog(std::string(config::kProductName), message);
        return 1;
    }
    // The new folder is in force; the old copies go while the window comes up.
    remove_moved_out_data_in_background(*data);

    // The log, then the services in their fixed order.
    if (auto logged = services::install_log(services::default_log_config()); !logged) {
        // Without a log file the program still works; say so where someone may read it.
        std::fprintf(stderr, "%s\n", logged.error().c_str());
    }
    if (!data->move_failure.empty()) {
        // Said first where it lasts, before anything that needs a display: the native message
        // and the data card need the window, and a start without a display, or a message
        // dismissed unread, would otherwise leave no word of why the data stayed where it was.
        std::string line = data->move_failure;
        std::replace(line.begin(), line.end(), '\n', ' ');
        services::log_target("quillharbor_lib")->warn("data folder move failed: {}", line);
        std::fprintf(stderr, "data folder move failed: %s\n", line.c_str());
    }
    std::vector<ServiceFactory> factories;
    // The SQL service, with the migrations registered for exactly the string the page will load.
    std::shared_ptr<services::SqlService> sql;
    factories.push_back(
        [&sql, url = database_url(data->current_dir), list = migrations()](shell::Application& app) {
            sql = services::make_sql_service(url, list);
            // The next process opens the same file; this one lets go of it first.
            app.add_restart_hook([sql = sql] { sql->close_all(true); });
            // A transaction the page began must not outlive the page.
            app.add_page_life_hook([sql = sql] { sql->page_life_ended(); });
            return sql;
        });
    factories.push_back([](shell::Application&) { return services::make_notification_service(); });
    auto stores = services::make_store_service(data->default_dir);
    factories.push_back([stores](shell::Application& app) {
        // The next process reads the same files; changes still waiting for their write go first.
        app.add_restart_hook([stores] { stores->flush_all(); });
        return stores;
    });
    factories.push_back([](shell::Application&) {
        // The entry starts whatever version is current, so it survives an update.
        return services::make_autostart_service(process_environment(), {"--minimized"},
                                                services::updater::stable_program_path);
    });
    factories.push_back([](shell::Application& app) {
        return services::make_opener_service(app.context().opener_scope);
    });
    factories.push_back([](shell::Application& app) { return services::make_process_service(app, app); });
    factories.push_back([](shell::Application& app) {
        const auto& update = app.context().update;
        services::updater::UpdaterSettings settings;
        settings.endpoint = update.endpoint;
        settings.public_key = update.public_key;
        settings.ca_file = update.ca_file;
        settings.package_kind = update.package_kind;
        settings.max_package_bytes = update.max_package_bytes;
        settings.stall_seconds = update.stall_seconds;
        settings.running_version = app.context().version;
        return services::updater::make_updater_service(app, app, std::move(settings));
    });
    factories.push_back([](shell::Application& app) { return services::make_dialog_service(app); });
    // A copied secret must not outlive the program on the clipboard, nor an open vault in memory.
    std::shared_ptr<services::ClipboardPort> clipboard;
    factories.push_back([&clipboard](shell::Application& app) {
        clipboard = shell::make_gtk_clipboard();
        app.add_restart_hook([clipboard] { clipboard->clear_if_owned(); });
        return services::make_clipboard_service(clipboard);
    });
    auto vault_store = services::make_vault_service(data->current_dir, vault::bind_key_derivation(data->current_dir));
    factories.push_back([vault_store](shell::Application& app) {
        app.add_restart_hook([vault_store] { vault_store->close_all(); });
        return vault_store;
    });
    factories.push_back([](shell::Application& app) {
        return services::make_app_service(app, app.context().product_name, app.context().identifier,
                                          app.context().version);
    });
    factories.push_back([](shell::Application&) { return services::make_path_service(); });

    // The packaged configuration, on its own thread.
    auto context = build_context_on_thread(page);
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().c_str());
        return 1;
    }

    // The application, and the services added to it.
    if (auto display = shell::Application::init_toolkit(); !display) {
        std::fprintf(stderr, "failed to start the window shell: %s\n", display.error().c_str());
        return 1;
    }
    shell::ShellOptions options;
    options.arguments = arguments;
    options.automation = has_argument(arguments, "--automation");
    options.start_hidden = has_argument(arguments, "--minimized") && shell::Tray::host_present();
    options.web_data_dir = data->default_dir + "/webview";
    options.web_cache_dir = web_cache_directory(process_environment());
    shell::Application app(std::move(*context), std::move(options));
    for (auto& make : factories) app.add_service(make(app));

    // Own commands, shared state and hooks.
    app.manage(*data);
    app.set_own_command_handler([&app](const std::string& name, const Json& args, services::Respond respond) {
        commands::CommandContext context{app.state<DataDirectoryState>(), &app};
        auto outcome = commands::dispatch_command(commands::program_registry(), name, args, context);
        if (!outcome) return false;
        respond(std::move(*outcome));
        return true;
    });
    std::function<Result<void>(shell::Application&)> setup = setup_tray;
    if (!data->move_failure.empty()) {
        // The move the user scheduled did not happen: said once more, in a native message when
        // the window is up; the page's data card shows the same sentence (get_data_directory).
        setup = [failure = data->move_failure](shell::Application& app) -> Result<void> {
            auto tray = setup_tray(app);
            if (tray) {
                ports::MessageDialogRequest request;
                request.kind = ports::MessageDialogRequest::Kind::warning;
                request.title = app.context().product_name;
                request.message = failure;
                app.show_message_dialog(request, [](bool) {});
            }
            return tray;
        };
    }
    // Up means the window shell started with the data folder locked.
    app.set_setup_hook([setup, &started_pipe](shell::Application& app) {
        auto done = setup(app);
        if (done) services::updater::report_started(started_pipe);
        return done;
    });
    // A restart into an installed update lets the new version take the data folder and the
    // bus name while this process waits to hear from it.
    app.add_handover_hook([&instance] { instance.instance.reset(); });
    app.set_window_event_hook(hide_on_close);
    instance.instance->set_show_handler([&app] { show_main_window(app); });

    // The event loop; then what must close while the shell still exists.
    const int code = app.run();
    if (clipboard) clipboard->clear_if_owned();
    vault_store->close_all();
    stores->flush_all();
    // Queued statements finish and the database closes while the shell still exists; a
    // statement still running is interrupted, so quitting never waits for it.
    if (sql) sql->close_all(true);
    tray_icon.reset();
    return code;
}

}  // namespace quillharbor
