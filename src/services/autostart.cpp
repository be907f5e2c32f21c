/*
 * Keeps the user's XDG autostart entry for this program. enable builds the entry with
 * autostart_entry_text, which quotes each Exec argument and adds the key file's own escapes, then
 * writes it atomically; disable unlinks it. is_enabled reads the entry back with GKeyFile, which
 * undoes the string escapes. desktop_exec_program then undoes the quoting and percent doubling, so
 * the first Exec word can be compared with the path from the injected ProgramPath.
 */
#include "services/autostart.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/atomic_file.h"
#include "support/os_error.h"
#include "support/paths.h"
#include "support/utf8.h"

namespace quillharbor::services {

namespace {

constexpr const char* kGroup = "Desktop Entry";

// Characters that make an Exec argument need quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
// Characters that need a backslash inside the quotes.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

// The string-level escapes of a key file value, which apply before the Exec quoting is read.
std::string escape_string_value(std::string_view value) {
    std::string out;
    for (char c : value) {
        // Only the backslash and three control characters change; quotes and spaces pass through,
        // because the Exec quoting already dealt with them.
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c; break;
        }
    }
    return out;
}

// Reverses the doubling done by desktop_exec_argument: "50%%x" becomes "50%x", while a single "%"
// is kept.
std::string undo_percent(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
    }
    return out;
}

// A missing key, or one that is not a boolean, reads as false, so an entry without Hidden counts
// as shown.
bool key_is_true(GKeyFile* file, const char* key) {
    GError* error = nullptr;
    const gboolean value = g_key_file_get_boolean(file, kGroup, key, &error);
    if (error != nullptr) {
        g_error_free(error);
        return false;
    }
    return value != FALSE;
}

// Only an explicit false answers true; a missing or unreadable X-GNOME-Autostart-enabled leaves
// the entry switched on.
bool key_is_false(GKeyFile* file, const char* key) {
    if (!g_key_file_has_key(file, kGroup, key, nullptr)) return false;
    GError* error = nullptr;
    const gboolean value = g_key_file_get_boolean(file, kGroup, key, &error);
    if (error != nullptr) {
        g_error_free(error);
        return false;
    }
    return value == FALSE;
}

class AutostartService final : public Service {
public:
    AutostartService(EnvLookup env, std::vector<std::string> arguments, ProgramPath program)
        : env_(std::move(env)), arguments_(std::move(arguments)), program_(std::move(program)) {}

    const ServiceDeclaration& declaration() const override { return autostart_declaration(); }

    // The commands' bodies.
    // A session starts only what it can read, so an entry that cannot be read or parsed
    // does not start the program either: that answers false rather than failing.
    bool is_enabled() {
        const std::string path = autostart_entry_path(env_);
        if (path.empty()) return false;
        auto program = program_();
        if (!program) return false;
        GKeyFile* file = g_key_file_new();
        const bool loaded = g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr);
        bool enabled = false;
        // Hidden=true or X-GNOME-Autostart-enabled=false switches the entry off even when its Exec
        // matches.
        if (loaded && !key_is_true(file, "Hidden") && !key_is_false(file, "X-GNOME-Autostart-enabled")) {
            if (char* exec = g_key_file_get_string(file, kGroup, "Exec", nullptr)) {
                // Only the first Exec word is compared, so an entry with other arguments still
                // counts as enabled. GKeyFile has already undone the key-file escapes here, as
                // desktop_exec_program expects.
                enabled = desktop_exec_program(exec) == *program;
                g_free(exec);
            }
        }
        g_key_file_free(file);
        return enabled;
    }

    Outcome enable() {
        const std::string failed = "无法登记开机启动：";
        const std::string path = autostart_entry_path(env_);
        if (path.empty()) {
            return Outcome::failure(failed + "找不到用户配置目录（XDG_CONFIG_HOME 和 HOME 均未设置）");
        }
        auto program = program_();
        if (!program) return Outcome::failure(failed + program.error());
        if (!is_valid_utf8(*program)) return Outcome::failure(failed + "程序路径不是有效的 UTF-8");
        if (auto made = create_directories(parent_path(path), 0700); !made) {
            return Outcome::failure(failed + made.error());
        }
        // Replaces any earlier entry whole, so enabling again after the program moved points Exec
        // at the new path.
        if (auto written = write_file_atomic(path, autostart_entry_text(*program, arguments_), 0600); !written) {
            return Outcome::failure(failed + written.error());
        }
        return Outcome::success();
    }

    Outcome disable() {
        const std::string path = autostart_entry_path(env_);
        if (path.empty()) return Outcome::success();
        // A missing entry is already the wanted state, so ENOENT counts as success, like an empty
        // path above, and calling disable twice is harmless.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return Outcome::failure("无法取消开机启动：" + os_error_text(errno));
        }
        return Outcome::success();
    }

private:
    EnvLookup env_;
    std::vector<std::string> arguments_;
    ProgramPath program_;
};

}  // namespace

std::string autostart_entry_path(const EnvLookup& env) {
    const auto config = xdg_base_directory(env, "XDG_CONFIG_HOME", ".config");
    if (!config) return {};
    return join_path(join_path(*config, "autostart"), kAutostartEntryName);
}

std::string desktop_exec_argument(std::string_view argument) {
    // Quotes an empty argument, which would otherwise vanish, and any argument with a reserved
    // character: /opt/My App/qh is written inside double quotes, while --minimized stays bare.
    const bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    for (char c : argument) {
        // Percent is doubled inside and outside quotes alike, so a path holding "%f" is not taken
        // as a field code.
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (quote && kEscapedInQuotes.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

std::string desktop_exec_program(std::string_view exec) {
    std::size_t i = 0;
    while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
    std::string raw;
    if (i < exec.size() && exec[i] == '"') {
        ++i;
        bool closed = false;
        while (i < exec.size()) {
            const char c = exec[i];
            // A backslash takes the next character literally; one at the very end is kept as a
            // plain character.
            if (c == '\\' && i + 1 < exec.size()) {
                raw += exec[i + 1];
                i += 2;
                continue;
            }
            if (c == '"') {
                closed = true;
                break;
            }
            raw += c;
            ++i;
        }
        // An unterminated quote yields "", which is_enabled then compares against the program
        // path.
        if (!closed) return {};
    } else {
        while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') raw += exec[i++];
    }
    // An unquoted first word runs up to the first space or tab with its backslashes kept; in both
    // forms, doubled percent signs are undone here.
    return undo_percent(raw);
}

std::string autostart_entry_text(const std::string& program, const std::vector<std::string>& arguments) {
    std::string exec = desktop_exec_argument(program);
    for (const auto& argument : arguments) exec += " " + desktop_exec_argument(argument);
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=栖羽台\n";
    text += "Comment=本地优先的个人桌面效率工作台\n";
    // A backslash in the program path ends up written four times: once doubled inside the Exec
    // quotes, then doubled again as a key-file escape.
    text += "Exec=" + escape_string_value(exec) + "\n";
    text += "Icon=com.quillharbor.desktop\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

Result<std::string> current_program_path() {
    std::string buffer(256, '\0');
    while (true) {
        // readlink adds no terminating NUL and does not report truncation, so a result that fills
        // the buffer is retried with twice the room: a 300-byte path first returns 256, then 300.
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return fail("无法确定程序路径：" + os_error_text(errno));
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    // After the program file was replaced (an installed update), the link names the old file
    // with this mark; the new file under the same name is the one a later start should run.
    constexpr std::string_view deleted = " (deleted)";
    // The suffix is stripped only when a regular file exists under the shorter name; otherwise the
    // link text is returned with the mark still on it.
    if (buffer.size() > deleted.size() && buffer.ends_with(deleted)) {
        const std::string replaced = buffer.substr(0, buffer.size() - deleted.size());
        struct stat st {};
        if (::stat(replaced.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return replaced;
    }
    return buffer;
}

const ServiceDeclaration& autostart_declaration() {
    // All three commands run on a worker, and each one reads or changes files.
    static const ServiceDeclaration declaration{
        "autostart",
        {{"is_enabled", {}, Affinity::worker,
          [](AutostartService& autostart, const Args&) { return Outcome::success(autostart.is_enabled()); }},
         {"enable", {}, Affinity::worker, [](AutostartService& autostart, const Args&) { return autostart.enable(); }},
         {"disable", {}, Affinity::worker,
          [](AutostartService& autostart, const Args&) { return autostart.disable(); }}}};
    return declaration;
}

std::shared_ptr<Service> make_autostart_service(EnvLookup env, std::vector<std::string> arguments,
                                                ProgramPath program) {
    return std::make_shared<AutostartService>(std::move(env), std::move(arguments), std::move(program));
}

}  // namespace quillharbor::services
