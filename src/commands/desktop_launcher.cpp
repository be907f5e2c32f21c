#include "commands/desktop_launcher.h"

#include <signal.h>
#include <unistd.h>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "commands/launch.h"
#include "support/environment.h"
#include "support/paths.h"

extern char** environ;

namespace quillharbor::commands {

namespace {

// A launcher file larger than this is not one a person wrote; reading it would only stall
// the window.
constexpr off_t kDesktopFileLimit = 1 << 20;

// How long an application activated over the bus may take to answer. The window waits
// meanwhile, so this is bounded; an application normally claims its name within a second or two
// of being started, even on a busy machine.
constexpr int kActivationTimeoutMs = 10000;

std::optional<std::string> resolved(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::string text(real);
    std::free(real);
    return text;
}

// $XDG_DATA_HOME/applications and every $XDG_DATA_DIRS/applications, with the defaults of the
// base-directory rules; relative entries are ignored, as those rules say.
std::vector<std::string> applications_folders() {
    const EnvLookup env = process_environment();
    std::vector<std::string> bases;
    if (auto home = xdg_base_directory(env, "XDG_DATA_HOME", ".local/share")) bases.push_back(*home);
    std::string system = env("XDG_DATA_DIRS").value_or("");
    if (system.empty()) system = "/usr/local/share/:/usr/share/";
    for (size_t start = 0; start <= system.size();) {
        const size_t end = std::min(system.find(':', start), system.size());
        const std::string entry = system.substr(start, end - start);
        if (is_absolute_path(entry)) bases.push_back(entry);
        start = end + 1;
    }
    std::vector<std::string> folders;
    for (const std::string& base : bases) {
        if (auto real = resolved(join_path(base, "applications"))) folders.push_back(*real);
    }
    return folders;
}

void reap(GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }

// Runs in the child of a desktop-file launch, between fork and exec: only
// async-signal-safe calls.
void child_setup(gpointer) {
    ::setsid();
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) ::signal(signal_number, SIG_DFL);
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
}

void watch_launched(GDesktopAppInfo*, GPid pid, gpointer) { g_child_watch_add(pid, reap, nullptr); }

// The bus name under which GIO would activate the launcher instead of running its Exec line:
// the file's name without ".desktop" when the file says DBusActivatable and that is a
// well-known bus name.
std::optional<std::string> bus_application_id(GDesktopAppInfo* info, const std::string& resolved_path) {
    if (!g_desktop_app_info_get_boolean(info, G_KEY_FILE_DESKTOP_KEY_DBUS_ACTIVATABLE)) return std::nullopt;
    std::string name = file_name(resolved_path);
    constexpr std::string_view suffix = ".desktop";
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    name.resize(name.size() - suffix.size());
    if (!g_dbus_is_name(name.c_str()) || g_dbus_is_unique_name(name.c_str())) return std::nullopt;
    return name;
}

std::string error_text(GError* error) {
    if (error == nullptr) return "未知错误";
    g_dbus_error_strip_remote_error(error);
    std::string text = error->message;
    g_error_free(error);
    return text;
}

// What GIO would only send without waiting for an answer: Activate, or Open with the address,
// on the application's own object, and the answer waited for.
Result<void> activate_over_bus(GDBusConnection* bus, const std::string& application_id,
                               const std::optional<std::string>& address) {
    std::string object_path = "/" + application_id;
    std::replace(object_path.begin(), object_path.end(), '.', '/');
    std::replace(object_path.begin(), object_path.end(), '-', '_');
    GVariantBuilder platform_data;
    g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
    GVariant* parameters = nullptr;
    const char* method = "Activate";
    if (address) {
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE_STRING_ARRAY);
        g_variant_builder_add(&uris, "s", address->c_str());
        parameters = g_variant_new("(asa{sv})", &uris, &platform_data);
        method = "Open";
    } else {
        parameters = g_variant_new("(a{sv})", &platform_data);
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, application_id.c_str(), object_path.c_str(),
                                                  "org.freedesktop.Application", method, parameters,
                                                  G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NONE, kActivationTimeoutMs,
                                                  nullptr, &error);
    if (reply == nullptr) return fail(error_text(error));
    g_variant_unref(reply);
    return {};
}

Result<void> run_exec_line(GDesktopAppInfo* info, const std::optional<std::string>& address) {
    GAppLaunchContext* context = g_app_launch_context_new();
    // The context starts from the present environment; bring it back to the remembered one.
    const std::vector<std::string> wanted = launch_environment();
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals == nullptr) continue;
        const std::string name(*entry, size_t(equals - *entry));
        const bool kept = std::any_of(wanted.begin(), wanted.end(), [&](const std::string& each) {
            return each.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (!kept) g_app_launch_context_unsetenv(context, name.c_str());
    }
    for (const std::string& entry : wanted) {
        const auto equals = entry.find('=');
        g_app_launch_context_setenv(context, entry.substr(0, equals).c_str(), entry.c_str() + equals + 1);
    }
    GList* uris = nullptr;
    if (address) uris = g_list_append(uris, const_cast<char*>(address->c_str()));
    GError* error = nullptr;
    const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
        info, uris, context, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), child_setup, nullptr,
        watch_launched, nullptr, &error);
    g_list_free(uris);
    g_object_unref(context);
    if (!launched) return fail(error_text(error));
    return {};
}

// The characters RFC 3986 lets a URI hold, the escape character among them.
bool uri_character(unsigned char c) {
    if (g_ascii_isalnum(c)) return true;
    return std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr && c != '\0';
}

}  // namespace

bool desktop_file_may_run(const std::string& resolved_path, const struct stat& info) {
    if ((info.st_mode & 0111) != 0 && ::access(resolved_path.c_str(), X_OK) == 0) return true;
    const std::vector<std::string> folders = applications_folders();
    return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
        return !same_path(resolved_path, folder) && path_starts_with(resolved_path, folder);
    });
}

bool field_codes_unquoted(std::string_view line) {
    // Read the way GIO reads it: field codes ("%" and one character, "%%" a plain percent)
    // are found first, over the whole line; quoting is the shell's, as its argument splitter
    // has it: '…' with no escapes, "…" where a backslash escapes $ ` " \ and a line feed, a
    // backslash outside quotes escaping any character, and "#" at a word's start beginning a
    // comment to the line's end.
    enum class State { plain, single_quoted, double_quoted, comment } state = State::plain;
    bool escaped = false;    // the previous character was an escaping backslash
    bool word_start = true;  // plain state at the start of a word
    for (size_t at = 0; at < line.size(); ++at) {
        const char c = line[at];
        if (c == '%' && at + 1 < line.size()) {
            ++at;
            if (line[at] != '%' && (state != State::plain || escaped)) return false;
            escaped = false;
            word_start = false;
            continue;
        }
        switch (state) {
            case State::plain:
                if (escaped) {
                    escaped = false;
                    word_start = false;
                } else if (c == '\\') {
                    escaped = true;
                } else if (c == '\'') {
                    state = State::single_quoted;
                } else if (c == '"') {
                    state = State::double_quoted;
                } else if (c == '#' && word_start) {
                    state = State::comment;
                } else {
                    word_start = c == ' ' || c == '\t' || c == '\n';
                    continue;
                }
                word_start = false;
                break;
            case State::single_quoted:
                if (c == '\'') state = State::plain;
                break;
            case State::double_quoted:
                if (escaped) {
                    escaped = false;
                } else if (c == '\\' && at + 1 < line.size() && std::strchr("$`\"\\\n", line[at + 1]) != nullptr) {
                    escaped = true;
                } else if (c == '"') {
                    state = State::plain;
                }
                break;
            case State::comment:
                if (c == '\n') {
                    state = State::plain;
                    word_start = true;
                }
                break;
        }
    }
    return true;
}

std::optional<std::string> serialized_address(const std::string& address) {
    // Escapes stay as they are: decoding them would change what the address means
    // ("a%26b" in a query is not "a&b").
    GUri* parsed = g_uri_parse(address.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (parsed == nullptr) return std::nullopt;
    char* written = g_uri_to_string(parsed);
    g_uri_unref(parsed);
    std::string serialized;
    for (const unsigned char c : std::string_view(written)) {
        if (uri_character(c)) {
            serialized += char(c);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            serialized += '%';
            serialized += kHex[c >> 4];
            serialized += kHex[c & 15];
        }
    }
    g_free(written);
    return serialized;
}

Result<void> launch_desktop_file(const std::string& resolved_path, off_t size,
                                 const std::optional<std::string>& address) {
    if (size > kDesktopFileLimit) return fail("启动器文件过大");
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(resolved_path.c_str());
    if (info == nullptr) return fail(kNotADesktopLauncher);
    std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> owned(info, g_object_unref);
    const char* exec_line = g_app_info_get_commandline(G_APP_INFO(info));
    if (exec_line != nullptr && !field_codes_unquoted(exec_line)) return fail(kNotADesktopLauncher);
    if (auto application_id = bus_application_id(info, resolved_path)) {
        // GIO runs the Exec line only when there is no session bus; so does this.
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            auto activated = activate_over_bus(bus, *application_id, address);
            g_object_unref(bus);
            return activated;
        }
    }
    return run_exec_line(info, address);
}

}  // namespace quillharbor::commands
