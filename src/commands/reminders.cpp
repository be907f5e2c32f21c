/*
 * Raises or releases the main window for a reminder through an AppHandle. When active, it
 * unminimizes, shows, focuses and requests attention; when inactive, it only withdraws the
 * request. Either way it then sets always-on-top to match. Only failures of show and of the layer
 * change become failure outcomes.
 */
#include "commands/reminders.h"

namespace quillharbor::commands {

services::Outcome set_reminder_attention(AppHandle* app, bool active) {
    WindowHandle* window = app != nullptr ? app->find_window("main") : nullptr;
    if (window == nullptr) return services::Outcome::failure("找不到主窗口");
    if (active) {
        (void)window->unminimize();
        if (auto shown = window->show(); !shown) return services::Outcome::failure("无法显示提醒窗口：" + shown.error());
        (void)window->set_focus();
        (void)window->request_user_attention(true);
    } else {
        (void)window->request_user_attention(false);
    }
    if (auto above = window->set_always_on_top(active); !above) {
        return services::Outcome::failure("无法调整提醒窗口层级：" + above.error());
    }
    return services::Outcome::success();
}

}  // namespace quillharbor::commands
