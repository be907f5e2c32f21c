#include "commands/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "commands/desktop_launcher.h"
#include "support/environment.h"
#include "support/os_error.h"

extern char** environ;

namespace quillharbor::commands {

namespace {

using services::Outcome;

// The program's own marks and the start-up tokens the toolkit consumes for its own window;
// a program started from the launcher must not see them even when they were in the
// environment the program was started with.
constexpr std::string_view kOwnVariables[] = {
    "QUILLHARBOR_RESTARTED_FROM",
    "DESKTOP_STARTUP_ID",
    "XDG_ACTIVATION_TOKEN",
};

std::mutex environment_mutex;
std::optional<std::vector<std::string>> remembered_environment;

bool own_variable(std::string_view entry) {
    const auto equals = entry.find('=');
    const std::string_view name = entry.substr(0, equals);
    if (std::find(std::begin(kOwnVariables), std::end(kOwnVariables), name) != std::end(kOwnVariables)) return true;
    for (const auto& [own, value] : own_variables()) {
        if (own == name) return true;
    }
    return false;
}

std::vector<std::string> filtered(char** environment) {
    std::vector<std::string> entries;
    for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strchr(*entry, '=') == nullptr || own_variable(*entry)) continue;
        entries.emplace_back(*entry);
    }
    return entries;
}

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

bool ends_with_desktop(const std::string& path) {
    constexpr std::string_view suffix = ".desktop";
    if (path.size() < suffix.size()) return false;
    const std::string_view tail(path.data() + path.size() - suffix.size(), suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
    });
}

std::string parent_folder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == 0 || slash == std::string::npos) return "/";
    return path.substr(0, slash);
}

enum class Kind { missing, desktop_file, executable, other };

struct Target {
    Kind kind = Kind::missing;
    std::string resolved;  // the file the path leads to, links resolved
    off_t size = 0;
};

// What the path names, links followed: a broken link counts as missing, a folder or a
// device as missing too, since neither is a file one could start. A ".desktop" file is
// judged by the file it resolves to and the folder that really holds it, so a link in an
// applications folder lends nothing to a downloaded file it leads to.
Target classify(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return {};
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return {};
    Target target{Kind::other, real, info.st_size};
    std::free(real);
    if (ends_with_desktop(target.resolved)) {
        if (!S_ISREG(info.st_mode)) return {};
        if (desktop_file_may_run(target.resolved, info)) target.kind = Kind::desktop_file;
        return target;
    }
    if (S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0 && ::access(path.c_str(), X_OK) == 0) {
        target.kind = Kind::executable;
    }
    return target;
}

void reap(GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }

}  // namespace

void remember_launch_environment(char** environment) {
    std::lock_guard lock(environment_mutex);
    remembered_environment = filtered(environment);
}

std::vector<std::string> launch_environment() {
    std::lock_guard lock(environment_mutex);
    if (remembered_environment) return *remembered_environment;
    return filtered(environ);
}

Result<pid_t> spawn_detached(const std::string& program, const std::vector<std::string>& arguments,
                             const std::optional<std::string>& working_directory) {
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& each : argv_text) argv.push_back(each.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = launch_environment();
    std::vector<char*> envp;
    for (auto& each : env_text) envp.push_back(each.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    int failed = 0;
    if (working_directory) failed = posix_spawn_file_actions_addchdir_np(&actions, working_directory->c_str());
    // The window's sockets, the database and the log stay with the program.
    if (failed == 0) failed = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t every;
    sigfillset(&every);
    sigset_t none;
    sigemptyset(&none);
    if (failed == 0) failed = posix_spawnattr_setsigdefault(&attributes, &every);
    if (failed == 0) failed = posix_spawnattr_setsigmask(&attributes, &none);
    if (failed == 0) {
        failed = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF |
                                                           POSIX_SPAWN_SETSIGMASK);
    }
    pid_t pid = -1;
    if (failed == 0) failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return fail(os_error_text(failed));
    g_child_watch_add(pid, reap, nullptr);
    return pid;
}

Outcome launch_application(const std::string& executable_path) {
    if (has_nul(executable_path) || executable_path.empty() || executable_path.front() != '/') {
        return Outcome::failure(kApplicationPathInvalid);
    }
    const Target target = classify(executable_path);
    switch (target.kind) {
        case Kind::missing: return Outcome::failure(kApplicationPathInvalid);
        case Kind::other: return Outcome::failure(kApplicationNotLaunchable);
        case Kind::desktop_file:
            if (auto launched = launch_desktop_file(target.resolved, target.size, std::nullopt); !launched) {
                return Outcome::failure(kApplicationStartFailed + launched.error());
            }
            return Outcome::success();
        case Kind::executable: break;
    }
    if (auto spawned = spawn_detached(executable_path, {}, parent_folder(executable_path)); !spawned) {
        return Outcome::failure(kApplicationStartFailed + spawned.error());
    }
    return Outcome::success();
}

Outcome launch_with_browser(const std::string& executable_path, const std::string& url) {
    // The path is judged whole before the address is looked at. A relative path would
    // resolve against whatever folder the program was started in.
    if (has_nul(executable_path) || executable_path.empty() || executable_path.front() != '/') {
        return Outcome::failure(kBrowserPathInvalid);
    }
    const Target target = classify(executable_path);
    if (target.kind == Kind::missing) return Outcome::failure(kBrowserPathInvalid);
    if (target.kind == Kind::other) return Outcome::failure(kApplicationNotLaunchable);
    if (has_nul(url) || (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)) {
        return Outcome::failure(kAddressRefused);
    }
    if (target.kind == Kind::desktop_file) {
        // GIO writes the address into the Exec line before splitting it into words; in its
        // serialized form it holds no quote, space or other character that line gives a meaning.
        const auto address = serialized_address(url);
        if (!address) return Outcome::failure(kAddressRefused);
        if (auto launched = launch_desktop_file(target.resolved, target.size, *address); !launched) {
            return Outcome::failure(kBrowserStartFailed + launched.error());
        }
        return Outcome::success();
    }
    if (auto spawned = spawn_detached(executable_path, {url}, std::nullopt); !spawned) {
        return Outcome::failure(kBrowserStartFailed + spawned.error());
    }
    return Outcome::success();
}

void register_launch_commands(CommandRegistry& registry) {
    registry.add_own("launch_application", {{"executablePath", ArgType::string}},
                     [](const Args& args, CommandContext&) { return launch_application(*args.text("executablePath")); });
    registry.add_own("launch_with_browser", {{"executablePath", ArgType::string}, {"url", ArgType::string}},
                     [](const Args& args, CommandContext&) {
                         return launch_with_browser(*args.text("executablePath"), *args.text("url"));
                     });
}

}  // namespace quillharbor::commands
