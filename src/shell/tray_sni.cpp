// The tray icon as a StatusNotifierItem: the item object on the session bus, its menu
// exported by libdbusmenu, and its registration with whichever watcher owns the name.
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <string_view>

#include <spdlog/spdlog.h>

#include "shell/tray_backends.h"

namespace quillharbor::shell::tray_detail {
namespace {

// Well-known name and object path of the watcher, and the paths where this item and its menu are
// exported on the session bus.
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";

// Introspection of the item interface; on_get_property answers every property declared here, and
// on_method_call replies to every method.
constexpr const char* item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

// Numbers the items made in this process, so each requests a distinct bus name even when several
// exist at once; being atomic, two creations can't draw the same number.
std::atomic<int> item_serial{0};

// dbusmenu labels read "_" as an access-key marker; the tray's texts are shown as written.
std::string dbusmenu_label(std::string_view text) {
    // Each underscore is doubled, e.g. "Save_As" becomes "Save__As", which dbusmenu shows as
    // "Save_As" with no access key.
    std::string label;
    label.reserve(text.size());
    for (char c : text) {
        if (c == '_') label += '_';
        label += c;
    }
    return label;
}

// An empty a(iiay) array, meaning no pixmaps at all.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// IconPixmap wants ARGB32 in network byte order: A, R, G, B for each pixel.
GVariant* pixmaps_of(const TraySpec& spec) {
    // Without a valid image the property is an empty array; has_icon_image also guarantees the
    // size is a multiple of 4, so the loop never reads past the buffer.
    if (!has_icon_image(spec)) return empty_pixmaps();
    const std::size_t size = spec.icon_rgba.size();
    auto* argb = static_cast<guchar*>(g_malloc(size));
    // Each pixel's four bytes are rotated from r,g,b,a to a,r,g,b, e.g. 255,0,0,128 becomes
    // 128,255,0,0.
    for (std::size_t i = 0; i < size; i += 4) {
        argb[i] = spec.icon_rgba[i + 3];
        argb[i + 1] = spec.icon_rgba[i];
        argb[i + 2] = spec.icon_rgba[i + 1];
        argb[i + 3] = spec.icon_rgba[i + 2];
    }
    // The variant takes ownership of the buffer and frees it with g_free when its last reference
    // goes.
    GVariant* bytes = g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, argb, size, TRUE, g_free, argb);
    // @ay inserts the floating byte-string variant, which the tuple then owns.
    GVariant* pixmap = g_variant_new("(ii@ay)", spec.icon_width, spec.icon_height, bytes);
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1);
}

class StatusNotifierItem;

// Per-entry data for the activation signal, owned by the signal connection and deleted by its
// destroy notifier.
struct MenuEntry {
    StatusNotifierItem* tray;
    std::string id;
};

// Carries the watcher's unique name into on_registered for the warning; deleted there once the
// call finishes.
struct Registration {
    StatusNotifierItem* tray;
    std::string watcher;
};

class StatusNotifierItem final : public Tray {
public:
    // pixmaps_ is built once and sunk, so each IconPixmap read hands out a new reference to the
    // same array.
    StatusNotifierItem(const TraySpec& spec, TrayHandlers handlers)
        : handlers_(std::move(handlers)),
          id_(spec.id),
          title_(title_of(spec)),
          tooltip_(spec.tooltip),
          pixmaps_(g_variant_ref_sink(pixmaps_of(spec))),
          cancellable_(g_cancellable_new()) {}

    // Cancelling first means pending RegisterStatusNotifierItem callbacks see a cancelled error
    // and only free their Registration.
    ~StatusNotifierItem() override {
        g_cancellable_cancel(cancellable_);
        if (watch_id_) g_bus_unwatch_name(watch_id_);
        if (owns_name_) {
            // ReleaseName is sent without waiting for a reply, before the object is unregistered
            // and the connection dropped.
            g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "ReleaseName",
                                   g_variant_new("(s)", bus_name_.c_str()), nullptr,
                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        }
        if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
        if (menu_root_) {
            // Disconnecting keeps a later activation from reaching this destroyed tray, and runs
            // each handler's destroy notifier, freeing its MenuEntry.
            for (GList* child = dbusmenu_menuitem_get_children(menu_root_); child; child = child->next) {
                g_signal_handlers_disconnect_matched(child->data, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                                     reinterpret_cast<gpointer>(&on_item_activated),
                                                     nullptr);
            }
        }
        if (menu_server_) g_object_unref(menu_server_);
        if (menu_root_) g_object_unref(menu_root_);
        if (bus_) g_object_unref(bus_);
        g_variant_unref(pixmaps_);
        g_object_unref(cancellable_);
    }

    // Steps run in order: bus, menu, item object, bus name, watcher watch; on a failure the
    // destructor undoes whatever was already set.
    Result<void> start(const TraySpec& spec) {
        GError* error = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus_) return failure_from("failed to create the tray icon", error);

        if (auto made = make_menu(spec); !made) return made;

        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_xml, &error);
        if (!node) return failure_from("failed to create the tray icon", error);
        static const GDBusInterfaceVTable vtable = {&on_method_call, &on_get_property, nullptr, {}};
        object_id_ = g_dbus_connection_register_object(bus_, item_path, node->interfaces[0], &vtable, this,
                                                       nullptr, &error);
        g_dbus_node_info_unref(node);
        if (!object_id_) return failure_from("failed to create the tray icon", error);

        // The object is in place before the name is taken, so whoever sees the name can use it.
        bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                    std::to_string(++item_serial);
        // Flag 4 is do-not-queue: a taken name gives a non-owner answer at once, and any answer
        // other than 1 (primary owner) fails the start.
        constexpr guint32 do_not_queue = 4;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", bus_name_.c_str(), do_not_queue), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (!reply) return failure_from("failed to create the tray icon", error);
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
        constexpr guint32 primary_owner = 1;
        if (answer != primary_owner) return fail("failed to create the tray icon: the bus name is taken");
        owns_name_ = true;

        // Registration happens whenever a watcher takes the name, the first time included, so a
        // restarted tray host gets the item again. The first answer comes only after a bus round
        // trip, by which time the menu server has exported the menu.
        watch_id_ = g_bus_watch_name_on_connection(bus_, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   &on_watcher_appeared, nullptr, this, nullptr);
        return {};
    }

private:
    // Builds the failure text from what and the GError message, then frees the error; a null error
    // reads as "unknown error".
    static Failure failure_from(const char* what, GError* error) {
        std::string message = std::string(what) + ": " + (error ? error->message : "unknown error");
        g_clear_error(&error);
        return fail(std::move(message));
    }

    // Entries are appended in spec order with escaped labels; each carries a MenuEntry naming this
    // tray and its item id.
    Result<void> make_menu(const TraySpec& spec) {
        menu_root_ = dbusmenu_menuitem_new();
        if (!menu_root_) return fail("failed to make the tray menu");
        for (const auto& item : spec.items) {
            DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
            if (!entry) return fail("failed to make the tray menu item " + item.id);
            dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL,
                                           dbusmenu_label(item.text).c_str());
            auto* data = new MenuEntry{this, item.id};
            g_signal_connect_data(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                  G_CALLBACK(&on_item_activated), data,
                                  [](gpointer data, GClosure*) { delete static_cast<MenuEntry*>(data); },
                                  GConnectFlags{});
            dbusmenu_menuitem_child_append(menu_root_, entry);
            // The root keeps the child, so the local reference is dropped right after appending.
            g_object_unref(entry);
        }
        // The server exports the root at menu_path, which the Menu property also reports.
        menu_server_ = dbusmenu_server_new(menu_path);
        if (!menu_server_) return fail("failed to make the tray menu");
        dbusmenu_server_set_root(menu_server_, menu_root_);
        return {};
    }

    void deliver_click(TrayButton button) {
        // A handler may end the tray; the copy keeps the second event deliverable.
        auto on_icon = handlers_.on_icon;
        if (!on_icon) return;
        // A host activation becomes a down then an up event, the same pair a click yields.
        on_icon(TrayIconEvent{TrayIconEvent::Kind::click, button, TrayButtonState::down});
        on_icon(TrayIconEvent{TrayIconEvent::Kind::click, button, TrayButtonState::up});
    }

    static void on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
        auto* entry = static_cast<MenuEntry*>(data);
        // Handler and id are copied before the call, as the handler may destroy the tray and with
        // it this MenuEntry.
        auto on_menu = entry->tray->handlers_.on_menu;
        const std::string id = entry->id;
        if (on_menu) on_menu(id);
    }

    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                               gpointer data) {
        auto* self = static_cast<StatusNotifierItem*>(data);
        const std::string_view name = method;
        // The caller gets its answer before the handlers run, however long they take.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Activate is a left click and SecondaryActivate a middle click; no event is sent for any
        // other method.
        if (name == "Activate") {
            self->deliver_click(TrayButton::left);
        } else if (name == "SecondaryActivate") {
            self->deliver_click(TrayButton::middle);
        }
        // ContextMenu: the host opens the exported menu itself. Scroll: nothing to scroll.
    }

    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* property, GError** error, gpointer data) {
        auto* self = static_cast<StatusNotifierItem*>(data);
        const std::string_view name = property;
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string(self->id_.c_str());
        if (name == "Title") return g_variant_new_string(self->title_.c_str());
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        // A new reference to the array built once in the constructor; GDBus takes it over as the
        // returned value.
        if (name == "IconPixmap") return g_variant_ref(self->pixmaps_);
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
        if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" ||
            name == "AttentionIconName" || name == "AttentionMovieName") {
            return g_variant_new_string("");
        }
        if (name == "ToolTip") {
            // The tooltip carries no icon name, no pixmaps and no body: the text goes in the title
            // field.
            return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), self->tooltip_.c_str(), "");
        }
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (name == "Menu") return g_variant_new_object_path(menu_path);
        // Any property not declared in item_xml is answered with an unknown-property error.
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property: %s", property);
        return nullptr;
    }

    // Runs each time a watcher takes its name, including one already present at start; the call
    // goes to owner, that watcher's unique name, rather than the well-known name.
    static void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
        auto* self = static_cast<StatusNotifierItem*>(data);
        auto* registration = new Registration{self, owner};
        g_dbus_connection_call(bus, owner, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", self->bus_name_.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, self->cancellable_,
                               &on_registered, registration);
    }

    // Logs a warning for any failure other than cancellation; cancelled calls come from the
    // destructor and stay silent.
    static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
        auto* registration = static_cast<Registration*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) {
            g_variant_unref(reply);
        } else if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            spdlog::warn("托盘图标未能登记到 {}：{}", registration->watcher, error->message);
        }
        g_clear_error(&error);
        delete registration;
    }

    TrayHandlers handlers_;
    std::string id_;
    std::string title_;
    std::string tooltip_;
    GVariant* pixmaps_;
    GCancellable* cancellable_;
    GDBusConnection* bus_ = nullptr;
    std::string bus_name_;
    bool owns_name_ = false;
    guint object_id_ = 0;
    guint watch_id_ = 0;
    DbusmenuMenuitem* menu_root_ = nullptr;
    DbusmenuServer* menu_server_ = nullptr;
};

}  // namespace

// The item exists before start, so a failing start destroys it, undoing the steps already done,
// and only its error text is passed on.
Result<std::unique_ptr<Tray>> make_status_notifier_item(const TraySpec& spec, TrayHandlers handlers) {
    auto item = std::make_unique<StatusNotifierItem>(spec, std::move(handlers));
    if (auto started = item->start(spec); !started) return fail(started.error());
    return std::unique_ptr<Tray>(std::move(item));
}

}  // namespace quillharbor::shell::tray_detail
