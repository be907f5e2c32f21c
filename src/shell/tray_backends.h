#pragma once
// The two ways of showing the tray icon, chosen by Tray::create.
#include <memory>
#include <string>

#include "shell/tray.h"

namespace quillharbor::shell::tray_detail {

// A StatusNotifierItem with a dbusmenu menu, registered with the session bus's watcher.
Result<std::unique_ptr<Tray>> make_status_notifier_item(const TraySpec& spec, TrayHandlers handlers);

// A GtkStatusIcon (XEmbed system tray); needs an open GDK display.
Result<std::unique_ptr<Tray>> make_status_icon(const TraySpec& spec, TrayHandlers handlers);

// The name tray hosts show next to the icon.
std::string title_of(const TraySpec& spec);

// Whether icon_rgba holds exactly icon_width x icon_height RGBA pixels.
bool has_icon_image(const TraySpec& spec);

}  // namespace quillharbor::shell::tray_detail
