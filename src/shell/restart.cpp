#include "shell/application.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "services/log.h"
#include "support/environment.h"
#include "services/updater/handover.h"
#include "services/updater/install.h"
#include "services/updater/updater_service.h"
#include "shell/single_instance.h"

namespace quillharbor::shell {

namespace updater = services::updater;

void Application::set_restart_program(std::string path) {
    std::lock_guard lock(restart_program_mutex_);
    restart_program_ = std::move(path);
}

void Application::restart() {
    for (auto& hook : restart_hooks_) hook();
    std::string installed;
    {
        std::lock_guard lock(restart_program_mutex_);
        installed = restart_program_;
    }
    char* self_link = g_file_read_link("/proc/self/exe", nullptr);
    std::string self = self_link != nullptr ? self_link : (options_.arguments.empty() ? "" : options_.arguments.front());
    g_free(self_link);
    // The mark tells the new process to wait until this one has let go of the data folder.
    gchar** environment = g_environ_setenv(g_get_environ(), kRestartedFromVariable,
                                           std::to_string(getpid()).c_str(), TRUE);
    // The new process makes its own settings; ours would look like the user's to it.
    for (const auto& [name, value] : own_variables()) environment = g_environ_unsetenv(environment, name.c_str());
    auto argv_for = [&](std::string& program) {
        std::vector<char*> argv;
        argv.push_back(program.data());
        for (size_t i = 1; i < options_.arguments.size(); ++i) argv.push_back(options_.arguments[i].data());
        argv.push_back(nullptr);
        return argv;
    };
    auto spawn = [&](std::string program) {
        auto argv = argv_for(program);
        GError* error = nullptr;
        const bool started = g_spawn_async(nullptr, argv.data(), environment, G_SPAWN_DEFAULT, nullptr, nullptr,
                                           nullptr, &error);
        if (!started) {
            g_warning("restart failed: %s", error->message);
            g_clear_error(&error);
        }
        return started;
    };
    auto folder = installed.empty() ? Result<updater::ProgramFolder>(fail("")) : updater::locate_program_folder(self);
    if (installed.empty() || !folder) {
        if (installed.empty() || !spawn(installed)) (void)spawn(self);
        g_strfreev(environment);
        exit(0);
        return;
    }

    // An installed update runs only once it has shown that it starts: this process lets go of
    // the data folder, hides its windows and waits for the new one's word. Without it the
    // running version comes back and the new one goes, so the user is never left without the
    // program, at this start or the next log-on.
    for (auto& hook : handover_hooks_) hook();
    for (const auto& window : windows_) gtk_widget_hide(GTK_WIDGET(window->gtk_window()));
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);

    int ends[2] = {-1, -1};
    GPid child = 0;
    bool started = false;
    if (::pipe2(ends, O_CLOEXEC) == 0) {
        gchar** marked = g_environ_setenv(g_strdupv(environment), updater::kStartedPipeVariable,
                                          std::to_string(updater::kStartedPipeDescriptor).c_str(), TRUE);
        auto argv = argv_for(installed);
        const gint source[] = {ends[1]};
        const gint target[] = {updater::kStartedPipeDescriptor};
        GError* error = nullptr;
        started = g_spawn_async_with_pipes_and_fds(nullptr, argv.data(), marked, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                                   nullptr, -1, -1, -1, source, target, 1, &child, nullptr, nullptr,
                                                   nullptr, &error);
        if (!started) {
            g_warning("starting the installed version failed: %s", error->message);
            g_clear_error(&error);
        }
        g_strfreev(marked);
        ::close(ends[1]);
    }
    std::optional<updater::StartFailure> failure;
    if (started) {
        failure = updater::wait_for_start(ends[0], child, updater::kStartPatience);
    } else {
        failure = updater::StartFailure{updater::StartFailure::Kind::exited, 127, {}};
    }
    if (ends[0] >= 0) ::close(ends[0]);
    if (!failure) {
        g_strfreev(environment);
        exit(0);  // ends the main loop and returns
        return;
    }
    auto log = services::log_target("updater");
    log->warn("the installed version did not start; the running version comes back");
    if (auto rolled = updater::roll_back(*folder, *failure); !rolled) {
        log->warn("going back to the running version failed: {}", rolled.error());
    }
    (void)spawn(self);
    g_strfreev(environment);
    exit(0);
}

}  // namespace quillharbor::shell
