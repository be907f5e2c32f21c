/*
 * Builds the program's generated configuration: a content security policy from a fixed directive
 * table plus inline script hashes, a static permission list with its lookup, and the default
 * window icon from embedded data. generated_context combines these with the build settings into
 * one AppContext describing the single "main" window.
 */
#include "config/app_config.h"

#include "config/build_settings.h"
#include "support/embedded.h"

#include <algorithm>

namespace quillharbor::config {

namespace {

// Sources are a vector, so that a copy can have hashes appended.
struct Directive {
    std::string_view name;
    std::vector<std::string> sources;
};

// Returns a fresh vector on each call, so the hashes that security_policy appends never carry into
// a later call.
std::vector<Directive> policy_directives() {
    return {
        {"default-src", {"'self'", "customprotocol:", "asset:"}},
        {"connect-src", {"ipc:", std::string(kIpcOrigin)}},
        {"img-src", {"'self'", "asset:", std::string(kAssetOrigin), "https:", "blob:", "data:"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"font-src", {"'self'", "data:"}},
    };
}

}  // namespace

// Directives keep the table order and are joined by "; ", each name followed by its
// space-separated sources. With no hashes, the text begins "default-src 'self' customprotocol:
// asset:; connect-src ipc: " followed by kIpcOrigin.
std::string security_policy(std::span<const std::string_view> script_hashes) {
    std::string text;
    for (auto& directive : policy_directives()) {
        // There is no script-src directive, so scripts fall under default-src: that is
        // where the hashes of allowed inline scripts go.
        if (directive.name == "default-src") {
            // Hashes follow "asset:" in the order given; an empty span leaves default-src as
            // listed.
            for (auto hash : script_hashes) directive.sources.emplace_back(hash);
        }
        // The separator goes only between directives, so the text has none at its end.
        if (!text.empty()) text += "; ";
        text += directive.name;
        for (const auto& source : directive.sources) {
            text += ' ';
            text += source;
        }
    }
    return text;
}

// A function-local static is built once, on the first call, and every call returns the same vector
// by reference. The fourth field marks an entry; the plain three-field entries carry no mark.
const std::vector<PermissionEntry>& permission_list() {
    // Each service's built commands first; the rest of what the configuration grants is
    // marked with the feature that builds it ("shell": commands of the web-view shell that no
    // page uses).
    static const std::vector<PermissionEntry> list = {
        {"sql", {"load", "execute", "select", "close", "execute_batch", "execute_rows"}, {"main"}},
        {"store",
         {"load", "get", "set", "save", "get_store", "has", "delete", "clear", "reset", "keys", "values", "entries",
          "length", "reload"},
         {"main"}},
        {"vault",
         {"initialize", "load_client", "create_client", "get_store_record", "save_store_record", "remove_store_record",
          "save", "destroy"},
         {"main"}},
        // Granted by the packaged list but used by no page code; nothing implements them.
        {"vault", {"save_secret", "execute_procedure"}, {"main"}, "vault"},
        {"dialog", {"open", "save", "message", "confirm"}, {"main"}},
        {"path", {"join"}, {"main"}},
        {"path", {"resolve", "resolve_directory", "normalize", "basename", "dirname", "extname", "is_absolute"},
         {"main"},
         "shell"},
        {"notification", {"notify", "is_permission_granted", "request_permission", "permission_state"}, {"main"}},
        {"notification",
         {"show", "batch", "cancel", "check_permissions", "get_pending", "get_active", "remove_active",
          "register_listener", "register_action_types", "create_channel", "delete_channel", "list_channels"},
         {"main"},
         "shell"},
        {"clipboard", {"write_text", "read_text", "clear"}, {"main"}},
        {"autostart", {"is_enabled", "enable", "disable"}, {"main"}},
        {"opener", {"open_url", "reveal_item_in_dir"}, {"main"}},
        {"process", {"restart"}, {"main"}},
        {"updater", {"check", "download_and_install"}, {"main"}},
        // Granted as the configuration lists them; the page installs in one step and never
        // calls these.
        {"updater", {"download", "install"}, {"main"}, "shell"},
        {"app", {"version", "name", "identifier", "shell_version"}, {"main"}},
        {"app", {"bundle_type", "supports_multiple_windows", "register_listener", "remove_listener"}, {"main"}, "shell"},
        {"event", {"listen", "unlisten", "emit", "emit_to"}, {"main"}, "shell"},
        {"resources", {"close"}, {"main"}, "shell"},
        {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {"main"}, "shell"},
        {"menu",
         {"new", "get", "append", "prepend", "insert", "remove", "remove_at", "items", "popup", "create_default",
          "text", "set_text", "set_icon", "set_enabled", "is_enabled", "set_checked", "is_checked", "set_accelerator",
          "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp"},
         {"main"},
         "shell"},
        {"tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
         {"main"},
         "shell"},
        {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}, {"main"},
         "shell"},
        {"window",
         {"title", "theme", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
          "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
          "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top",
          "current_monitor", "primary_monitor", "available_monitors", "monitor_from_point", "cursor_position",
          "get_all_windows", "activity_name", "scene_identifier", "internal_toggle_maximize"},
         {"main"},
         "shell"},
    };
    return list;
}

// One entry must list both the command and the window; entries of the same service are not merged.
// The feature mark is never read, so marked commands pass like the others. For example, ("sql",
// "load", "main") is true and ("sql", "load", "settings") is false.
bool permitted(const std::vector<PermissionEntry>& list, std::string_view service, std::string_view command,
               std::string_view window) {
    for (const auto& entry : list) {
        if (entry.service != service) continue;
        const bool has_command = std::find(entry.commands.begin(), entry.commands.end(), command) != entry.commands.end();
        const bool has_window = std::find(entry.windows.begin(), entry.windows.end(), window) != entry.windows.end();
        if (has_command && has_window) return true;
    }
    return false;
}

WindowIcon default_window_icon() {
    constexpr int size = 32;
    const std::string_view rgba = embedded_text(embedded_icon::files(), "program-icon-32.rgba");
    // The data must be exactly 32 × 32 × 4 = 4096 bytes, four per pixel; any other length gives a
    // default-constructed WindowIcon.
    if (rgba.size() != static_cast<std::size_t>(size) * size * 4) return {};
    // The bytes are copied into the icon, which then owns them.
    return WindowIcon{size, size, std::vector<unsigned char>(rgba.begin(), rgba.end())};
}

AppContext generated_context(const PageAssetTable& assets) {
    AppContext context;
    context.identifier = std::string(kIdentifier);
    context.product_name = std::string(kProductName);
    const BuildSettings& built = build_settings();
    context.version = built.version;
    WindowConfig main;
    main.label = "main";
    // The page path, title and sizes describe the single window this context declares.
    main.page = "index.html";
    main.title = std::string(kProductName);
    // It opens at 1240 by 800 and cannot be resized below 960 by 680.
    main.width = 1240;
    main.height = 800;
    main.min_width = 960;
    main.min_height = 680;
    context.windows.push_back(main);
    // The policy takes its script hashes from the same asset table that is stored just below.
    context.security_policy = security_policy(assets.global_script_hashes);
    context.assets = assets;
    context.default_icon = default_window_icon();
    // The context gets its own copy of the static list.
    context.permissions = permission_list();
    // These four scheme patterns form the opener scope.
    context.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
    // Each update setting comes from the build settings, field by field.
    context.update.endpoint = built.update_endpoint;
    context.update.public_key = built.update_public_key;
    context.update.ca_file = built.update_ca_file;
    context.update.package_kind = built.update_package_kind;
    context.update.max_package_bytes = built.update_max_package_bytes;
    context.update.stall_seconds = built.update_stall_seconds;
    return context;
}

}  // namespace quillharbor::config
