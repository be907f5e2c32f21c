#include "shell/application.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include "shell/single_instance.h"

namespace quillharbor::shell {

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

}  // namespace quillharbor::shell
