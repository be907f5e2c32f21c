/*
 * Shows desktop notifications through the notification server on the D-Bus session bus, using
 * GIO's blocking calls, and reports whether such a server is there. Every bus request goes through
 * call_bus, which waits at most the configured timeout and turns a failure into text.
 * server_available asks the bus daemon about the server name, and notify asks the server for its
 * capabilities before sending Notify. Each method fetches the session connection itself and
 * releases it before returning, so nothing is kept between calls.
 */
#include "services/notification.h"

#include <gio/gio.h>

#include <string>

namespace quillharbor::services {

namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
// The installed desktop entry (share/applications/com.quillharbor.desktop.desktop), by its
// name without ".desktop", as the notification hint names an entry.
constexpr const char* kDesktopEntry = "com.quillharbor.desktop";

// Takes ownership of the GError and frees it, returning its message without the remote error name
// that D-Bus puts in front. A null error gives "unknown error".
std::string take_error(GError* error) {
    if (error == nullptr) return "unknown error";
    g_dbus_error_strip_remote_error(error);
    std::string text = error->message;
    g_error_free(error);
    return text;
}

// The shared session connection, or nothing with the reason.
GDBusConnection* session_bus(std::string& why) {
    // g_bus_get_sync returns a new reference to the process-wide session connection, which each
    // caller must release with g_object_unref.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) why = take_error(error);
    return bus;
}

// When "options" is absent or is not an object, the arguments themselves are read as the options.
const Json& options_of(const Json& args) {
    auto it = args.find("options");
    if (it != args.end() && it->is_object()) return *it;
    return args;
}

// Text for a D-Bus string: the bus refuses a NUL inside, so the text ends there.
std::string bus_text(const std::string& text) { return text.substr(0, text.find('\0')); }

class NotificationService final : public Service {
public:
    // The timeout becomes whole milliseconds for GIO, so the default five seconds gives 5000.
    explicit NotificationService(std::chrono::milliseconds timeout) : timeout_ms_(static_cast<int>(timeout.count())) {}

    const ServiceDeclaration& declaration() const override { return notification_declaration(); }

    // Nothing is ever prompted: the answer is "granted" exactly when server_available finds a
    // server.
    std::string state() { return server_available() ? "granted" : "denied"; }

    // Returns the reply, which the caller must unref, or null with `why` set. `reply` is the
    // expected type string that GIO checks, or null for no check, and a floating `params` is
    // consumed. A server that neither runs nor can be started gets a fixed text instead of the
    // bus's message.
    GVariant* call_bus(GDBusConnection* bus, const char* dest, const char* path, const char* iface,
                       const char* method, GVariant* params, const char* reply, std::string& why) {
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_sync(bus, dest, path, iface, method, params,
                                                       reply != nullptr ? G_VARIANT_TYPE(reply) : nullptr,
                                                       G_DBUS_CALL_FLAGS_NONE, timeout_ms_, nullptr, &error);
        if (answer == nullptr) {
            const bool missing = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                 g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
            why = missing ? "桌面没有提供通知服务" : take_error(error);
            // take_error frees the error on the other branch, so only this branch frees it here.
            if (missing) g_error_free(error);
        }
        return answer;
    }

    // A server runs, or the bus starts one on the first notification (many desktops start
    // theirs only then).
    bool server_available() {
        std::string why;
        GDBusConnection* bus = session_bus(why);
        if (bus == nullptr) return false;
        bool available = false;
        // A failed NameHasOwner call leaves `available` false and falls through to the activation
        // check.
        if (GVariant* owned = call_bus(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "NameHasOwner", g_variant_new("(s)", kServerName), "(b)", why)) {
            gboolean has_owner = FALSE;
            g_variant_get(owned, "(b)", &has_owner);
            g_variant_unref(owned);
            available = has_owner != FALSE;
        }
        if (!available) {
            // The name also counts when the bus lists it among the names it can start on demand.
            if (GVariant* names = call_bus(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "ListActivatableNames", nullptr, "(as)", why)) {
                GVariantIter* iter = nullptr;
                const char* name = nullptr;
                g_variant_get(names, "(as)", &iter);
                while (g_variant_iter_loop(iter, "&s", &name)) {
                    if (g_strcmp0(name, kServerName) == 0) available = true;
                }
                g_variant_iter_free(iter);
                g_variant_unref(names);
            }
        }
        g_object_unref(bus);
        return available;
    }

    Outcome notify(const Json& args) {
        const Json& options = options_of(args);
        auto title = options.find("title");
        if (title == options.end() || !title->is_string()) return Outcome::failure("title 参数必须是文本");
        std::string body;
        // Body and icon may be absent or null, and both then read as empty. Any other non-text
        // value fails the call before the bus is used.
        if (auto it = options.find("body"); it != options.end() && !it->is_null()) {
            if (!it->is_string()) return Outcome::failure("body 参数必须是文本");
            body = it->get<std::string>();
        }
        std::string icon;
        if (auto it = options.find("icon"); it != options.end() && !it->is_null()) {
            if (!it->is_string()) return Outcome::failure("icon 参数必须是文本");
            icon = it->get<std::string>();
        }

        const std::string failed = "无法显示通知：";
        std::string why;
        GDBusConnection* bus = session_bus(why);
        if (bus == nullptr) return Outcome::failure(failed + why);

        // Servers that understand markup read the body as markup, where a plain "&" or "<"
        // in the user's text would garble the notification or make the server drop it.
        bool markup = false;
        // GetCapabilities also shows whether a server answers at all: if it fails, nothing is
        // sent.
        GVariant* capabilities = call_bus(bus, kServerName, kServerPath, kServerInterface, "GetCapabilities", nullptr,
                                          "(as)", why);
        if (capabilities == nullptr) {
            g_object_unref(bus);
            return Outcome::failure(failed + why);
        }
        {
            GVariantIter* iter = nullptr;
            const char* capability = nullptr;
            g_variant_get(capabilities, "(as)", &iter);
            while (g_variant_iter_loop(iter, "&s", &capability)) {
                if (g_strcmp0(capability, "body-markup") == 0) markup = true;
            }
            g_variant_iter_free(iter);
            g_variant_unref(capabilities);
        }
        // The NUL cut comes before escaping, so for example "a<b" is sent as "a&lt;b" only to
        // servers that report body-markup.
        body = bus_text(body);
        if (markup) {
            char* escaped = g_markup_escape_text(body.c_str(), -1);
            body = escaped;
            g_free(escaped);
        }

        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopEntry));
        const std::string app_name(kNotificationAppName);
        // Notify's arguments are: application name, replaces_id 0 for a new notification, icon,
        // summary, body, the actions (a null builder gives none), the hints (their builder is
        // ended here) and expire_timeout -1 for the server's default.
        GVariant* params = g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, bus_text(icon).c_str(),
                                         bus_text(title->get<std::string>()).c_str(), body.c_str(), nullptr, &hints,
                                         -1);
        // The reply's uint32 is the server's id for the notification, and it is not kept.
        GVariant* answer = call_bus(bus, kServerName, kServerPath, kServerInterface, "Notify", params, "(u)", why);
        g_object_unref(bus);
        if (answer == nullptr) return Outcome::failure(failed + why);
        g_variant_unref(answer);
        return Outcome::success();
    }

private:
    int timeout_ms_;
};

}  // namespace

// Built once on first use. is_permission_granted answers the bool, while request_permission and
// permission_state answer its text form.
const ServiceDeclaration& notification_declaration() {
    using Notifications = NotificationService;
    static const ServiceDeclaration declaration{
        "notification",
        {{"is_permission_granted", {}, Affinity::worker,
          [](Notifications& notifications, const Args&) { return Outcome::success(notifications.server_available()); }},
         {"request_permission", {}, Affinity::worker,
          [](Notifications& notifications, const Args&) { return Outcome::success(notifications.state()); }},
         {"permission_state", {}, Affinity::worker,
          [](Notifications& notifications, const Args&) { return Outcome::success(notifications.state()); }},
         {"notify", {{"options", ArgType::object, true}}, Affinity::worker,
          [](Notifications& notifications, const Args& args) { return notifications.notify(args.object()); }}}};
    return declaration;
}

std::shared_ptr<Service> make_notification_service(std::chrono::milliseconds timeout) {
    return std::make_shared<NotificationService>(timeout);
}

}  // namespace quillharbor::services
