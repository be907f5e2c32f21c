/*
 * Wraps the GTK window and its web view; each call here always returns success, so callers' error
 * branches stay unused for these.
 */
#include "shell/application.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quillharbor::shell {

Result<void> Window::unminimize() {
    gtk_window_deiconify(window_);
    return {};
}

Result<void> Window::show() {
    gtk_widget_show_all(GTK_WIDGET(window_));
    return {};
}

Result<void> Window::hide() {
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
}

Result<void> Window::set_focus() {
    gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
    // The view takes keyboard focus, so typing reaches the page and not only the window.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
}

Result<void> Window::request_user_attention(bool critical) {
    gtk_window_set_urgency_hint(window_, critical ? TRUE : FALSE);
    return {};
}

Result<void> Window::set_always_on_top(bool on) {
    gtk_window_set_keep_above(window_, on ? TRUE : FALSE);
    // Records what was asked, whatever the window manager does with the hint.
    always_on_top_ = on;
    return {};
}

bool Window::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

}  // namespace quillharbor::shell
