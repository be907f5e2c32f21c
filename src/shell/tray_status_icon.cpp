// The tray icon for desktops without a StatusNotifierWatcher: GTK's XEmbed status icon.
// GtkStatusIcon is deprecated, yet it is the only tray GTK 3 offers without a watcher.
#include <gtk/gtk.h>

#include "shell/tray_backends.h"

// Paired with the END at the bottom of the file; it silences deprecation warnings for every
// GtkStatusIcon and gtk_menu_popup call in between.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace quillharbor::shell::tray_detail {
namespace {

// Declared ahead because MenuEntry points back at the tray.
class StatusIcon;

// Data for one menu item's "activate" handler, made on the heap in start and deleted by the
// handler's destroy notify when the item goes away with the menu.
struct MenuEntry {
    StatusIcon* tray;
    std::string id;
};

// Maps GDK's button numbers to TrayButton; any other number returns false and leaves `button`
// untouched, and the callers then return FALSE so GTK handles that press itself.
bool button_of(guint number, TrayButton& button) {
    switch (number) {
        case GDK_BUTTON_PRIMARY: button = TrayButton::left; return true;
        case GDK_BUTTON_MIDDLE: button = TrayButton::middle; return true;
        case GDK_BUTTON_SECONDARY: button = TrayButton::right; return true;
        default: return false;
    }
}

class StatusIcon final : public Tray {
public:
    explicit StatusIcon(TrayHandlers handlers) : handlers_(std::move(handlers)) {}

    ~StatusIcon() override {
        if (icon_) {
            // Disconnecting first means no press or release handler runs with this tray's pointer
            // while the icon is being torn down.
            g_signal_handlers_disconnect_by_data(icon_, this);
            gtk_status_icon_set_visible(icon_, FALSE);
            g_object_unref(icon_);
        }
        if (menu_) {
            // Destroying the menu drops the items and, with them, their entries.
            gtk_widget_destroy(menu_);
            // Balances the g_object_ref_sink in start; destroying alone leaves that reference
            // held.
            g_object_unref(menu_);
        }
    }

    // On any failure it returns early with menu_ set and icon_ possibly null; the destructor
    // checks each pointer, so the partly built tray is torn down.
    Result<void> start(const TraySpec& spec) {
        menu_ = gtk_menu_new();
        if (!menu_) return fail("failed to make the tray menu");
        // The menu has no parent to own it, so sinking its floating reference keeps it alive until
        // the destructor.
        g_object_ref_sink(menu_);
        for (const auto& item : spec.items) {
            GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
            if (!entry) return fail("failed to make the tray menu item " + item.id);
            g_signal_connect_data(entry, "activate", G_CALLBACK(&on_item_activate), new MenuEntry{this, item.id},
                                  [](gpointer data, GClosure*) { delete static_cast<MenuEntry*>(data); },
                                  GConnectFlags{});
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
            gtk_widget_show(entry);
        }

        if (has_icon_image(spec)) {
            GBytes* pixels = g_bytes_new(spec.icon_rgba.data(), spec.icon_rgba.size());
            // Eight-bit RGBA with alpha, so each row is width times four bytes: a 22 by 22 icon
            // has rows of 88 bytes, 1936 bytes in all.
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, spec.icon_width,
                                                          spec.icon_height, spec.icon_width * 4);
            g_bytes_unref(pixels);
            // A pixbuf that fails to build gives an icon without an image rather than a failure.
            icon_ = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf) : gtk_status_icon_new();
            if (pixbuf) g_object_unref(pixbuf);
        } else {
            icon_ = gtk_status_icon_new();
        }
        if (!icon_) return fail("failed to create the tray icon");

        if (!spec.id.empty()) gtk_status_icon_set_name(icon_, spec.id.c_str());
        gtk_status_icon_set_title(icon_, title_of(spec).c_str());
        gtk_status_icon_set_tooltip_text(icon_, spec.tooltip.c_str());
        // The raw pointer is what the destructor's disconnect-by-data matches.
        g_signal_connect(icon_, "button-press-event", G_CALLBACK(&on_button_press), this);
        g_signal_connect(icon_, "button-release-event", G_CALLBACK(&on_button_release), this);
        gtk_status_icon_set_visible(icon_, TRUE);
        return {};
    }

private:
    // The handler and the id are copied out before the call, so nothing is read through the entry
    // or the tray once the handler has started.
    static void on_item_activate(GtkMenuItem*, gpointer data) {
        auto* entry = static_cast<MenuEntry*>(data);
        auto on_menu = entry->tray->handlers_.on_menu;
        const std::string id = entry->id;
        if (on_menu) on_menu(id);
    }

    // Handled presses return TRUE so that GTK neither emits "activate" nor opens a menu on
    // its own: the menu belongs to the right button's release only.
    static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<StatusIcon*>(data);
        TrayButton button;
        if (!button_of(event->button, button)) return FALSE;
        TrayIconEvent delivered{TrayIconEvent::Kind::click, button, TrayButtonState::down};
        if (event->type == GDK_2BUTTON_PRESS) {
            // GTK sends this after the second plain press, which was already a Click.
            delivered.kind = TrayIconEvent::Kind::double_click;
        } else if (event->type != GDK_BUTTON_PRESS) {
            // Triple presses and other press types are swallowed without an event.
            return TRUE;
        }
        auto on_icon = self->handlers_.on_icon;
        if (on_icon) on_icon(delivered);
        return TRUE;
    }

    static gboolean on_button_release(GtkStatusIcon* icon, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<StatusIcon*>(data);
        TrayButton button;
        if (!button_of(event->button, button)) return FALSE;
        if (button == TrayButton::right) {
            // The press was swallowed, so GTK opens nothing itself; the menu is placed beside the
            // icon and tied to the releasing button and its time.
            gtk_menu_popup(GTK_MENU(self->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                           event->button, event->time);
        }
        auto on_icon = self->handlers_.on_icon;
        // Every release of a mapped button, the right one included, reports a click going up.
        if (on_icon) on_icon(TrayIconEvent{TrayIconEvent::Kind::click, button, TrayButtonState::up});
        return TRUE;
    }

    TrayHandlers handlers_;
    // Owned references, null until start sets them.
    GtkStatusIcon* icon_ = nullptr;
    GtkWidget* menu_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<Tray>> make_status_icon(const TraySpec& spec, TrayHandlers handlers) {
    // Without an open display GTK would abort on the first widget.
    if (!gdk_display_get_default()) return fail("failed to create the tray icon: no display");
    auto icon = std::make_unique<StatusIcon>(std::move(handlers));
    // A failed start passes its text on, and the unique_ptr tears down whatever it had built.
    if (auto started = icon->start(spec); !started) return fail(started.error());
    return std::unique_ptr<Tray>(std::move(icon));
}

}  // namespace quillharbor::shell::tray_detail

G_GNUC_END_IGNORE_DEPRECATIONS
