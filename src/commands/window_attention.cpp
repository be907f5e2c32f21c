/*
 * Does the same window steps as the AppHandle version, but through the ports::Windows pointer
 * taken from the command context. It is registered as the own command set_reminder_attention, with
 * one boolean argument.
 */
#include "commands/window_attention.h"

namespace quillharbor::commands {

services::Outcome set_reminder_attention(ports::Windows* windows, bool active) {
    // A null windows pointer, as in tests without a shell, and a missing "main" window give the
    // same failure.
    ports::Window* window = windows != nullptr ? windows->find_window("main") : nullptr;
    if (window == nullptr) return services::Outcome::failure("找不到主窗口");
    if (active) {
        (void)window->unminimize();
        // A failed show stops here, before focus, attention or the layer change.
        if (auto shown = window->show(); !shown) return services::Outcome::failure("无法显示提醒窗口：" + shown.error());
        (void)window->set_focus();
        (void)window->request_user_attention(true);
    } else {
        (void)window->request_user_attention(false);
    }
    // Runs in both branches: true keeps the window above others, false releases it.
    if (auto above = window->set_always_on_top(active); !above) {
        return services::Outcome::failure("无法调整提醒窗口层级：" + above.error());
    }
    return services::Outcome::success();
}

void register_window_attention_commands(CommandRegistry& registry) {
    registry.add_own("set_reminder_attention", {{"active", ArgType::boolean}},
                     [](const Args& args, CommandContext& context) {
                         return set_reminder_attention(context.windows, *args.boolean("active"));
                     });
}

}  // namespace quillharbor::commands
