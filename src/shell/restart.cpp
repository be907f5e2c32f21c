#include "shell/application.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include "shell/single_instance.h"

namespace quillharbor::shell {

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
    auto spawn = [&](std::string program) {
        std::vector<char*> argv;
        argv.push_back(program.data());
        for (size_t i = 1; i < options_.arguments.size(); ++i) argv.push_back(options_.arguments[i].data());
        argv.push_back(nullptr);
        GError* error = nullptr;
        const bool started = g_spawn_async(nullptr, argv.data(), environment, G_SPAWN_DEFAULT, nullptr, nullptr,
                                           nullptr, &error);
        if (!started) {
            g_warning("restart failed: %s", error->message);
            g_clear_error(&error);
        }
        return started;
    };
    // An installed version that will not start must not leave the user without the program:
    // the running version comes back instead.
    if (installed.empty() || !spawn(installed)) (void)spawn(self);
    g_strfreev(environment);
    exit(0);
}

}  // namespace quillharbor::shell
