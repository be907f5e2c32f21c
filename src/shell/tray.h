#pragma once
// The tray icon: a StatusNotifierItem when a StatusNotifierWatcher is on the session bus,
// otherwise a GtkStatusIcon. Both deliver the same events, on the main thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/result.h"

namespace quillharbor::shell {

struct TrayMenuItem {
    std::string id;
    std::string text;
};

struct TraySpec {
    std::string id;                   // e.g. "com.quillharbor.desktop"
    std::string title;                // name shown by tray hosts; empty: the tooltip up to " · "
    std::string tooltip;
    std::vector<TrayMenuItem> items;  // in menu order, no separators
    // Icon as 8-bit RGBA, row-major, width * height * 4 bytes; empty means "no image".
    int icon_width = 0;
    int icon_height = 0;
    std::vector<unsigned char> icon_rgba;
};

enum class TrayButton { left, right, middle };
enum class TrayButtonState { down, up };

struct TrayIconEvent {
    enum class Kind { click, double_click, enter, move, leave };
    Kind kind = Kind::click;
    TrayButton button = TrayButton::left;
    TrayButtonState state = TrayButtonState::up;
};

struct TrayHandlers {
    std::function<void(const TrayIconEvent&)> on_icon;
    std::function<void(const std::string& item_id)> on_menu;
};

class Tray {
public:
    virtual ~Tray() = default;

    // Whether a StatusNotifierWatcher is on the session bus (a tray host will show the item).
    static bool host_present();

    // Makes the tray icon; it lives until the returned object is destroyed. Call it, and
    // destroy the tray, on the main thread: the handlers run on the main context.
    static Result<std::unique_ptr<Tray>> create(const TraySpec& spec, TrayHandlers handlers);
};

}  // namespace quillharbor::shell
