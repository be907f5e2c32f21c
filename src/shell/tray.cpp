/*
 * Chooses the tray backend and holds helpers shared by both backends. Tray::create asks the
 * session bus whether a StatusNotifierWatcher exists with a registered host, and builds a
 * StatusNotifierItem if so, otherwise a GtkStatusIcon. title_of and has_icon_image turn a TraySpec
 * into the title and decide whether its pixel data is usable.
 */
#include "shell/tray.h"

#include <gio/gio.h>

#include <cstddef>

#include "shell/tray_backends.h"

namespace quillharbor::shell {

namespace tray_detail {

// An explicit title wins; otherwise the tooltip up to the first " · " is used, e.g. "Quill · 3
// new" gives "Quill", and a tooltip without that separator is used whole.
std::string title_of(const TraySpec& spec) {
    if (!spec.title.empty()) return spec.title;
    const auto separator = spec.tooltip.find(" \u00b7 ");
    return separator == std::string::npos ? spec.tooltip : spec.tooltip.substr(0, separator);
}

bool has_icon_image(const TraySpec& spec) {
    // Tray hosts scale icons down anyway; the bound keeps the size arithmetic below overflow.
    constexpr int max_side = 1024;
    if (spec.icon_width <= 0 || spec.icon_height <= 0) return false;
    if (spec.icon_width > max_side || spec.icon_height > max_side) return false;
    // At the 1024 limit this is 1024 × 1024 × 4 = 4194304 bytes; a 16 × 16 icon needs exactly
    // 1024, and any other length, shorter or longer, means no image.
    const std::size_t expected =
        static_cast<std::size_t>(spec.icon_width) * static_cast<std::size_t>(spec.icon_height) * 4;
    return spec.icon_rgba.size() == expected;
}

}  // namespace tray_detail

// Any failure to reach the bus or to get an answer counts as no host.
bool Tray::host_present() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }

    bool present = false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (reply) {
        gboolean has_owner = FALSE;
        g_variant_get(reply, "(b)", &has_owner);
        g_variant_unref(reply);
        present = has_owner;
    }
    g_clear_error(&error);

    if (present) {
        // A watcher without a host would swallow the item: nothing would show it. A watcher
        // that can't answer the question gets the benefit of the doubt.
        reply = g_dbus_connection_call_sync(
            bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
            "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
        if (reply) {
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            // Only a boolean reply changes the answer; a value of any other type keeps present
            // true.
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) present = g_variant_get_boolean(value);
            g_variant_unref(value);
            g_variant_unref(reply);
        }
        g_clear_error(&error);
    }

    g_object_unref(bus);
    return present;
}

Result<std::unique_ptr<Tray>> Tray::create(const TraySpec& spec, TrayHandlers handlers) {
    // Uses the StatusNotifierItem when a host is present; if building it fails, that failure is
    // returned and no GtkStatusIcon is tried.
    if (host_present()) return tray_detail::make_status_notifier_item(spec, std::move(handlers));
    return tray_detail::make_status_icon(spec, std::move(handlers));
}

}  // namespace quillharbor::shell
