#pragma once
// Start-up of the native core, the tray and window hooks, and the own command table.
#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "config/page_assets.h"
#include "data_directory.h"
#include "services/service.h"
#include "shell/tray.h"

namespace quillharbor {

namespace shell {
class Application;
class Window;
struct WindowEvent;
}  // namespace shell

// The whole start-up; returns the event loop's exit code, which main returns.
int run(int argc, char** argv, const config::PageAssetTable& page);

struct CommandContext {
    const DataDirectoryState& data;
    commands::AppHandle* app;  // null where no shell runs (tests)
};

// Runs an own command. Nullopt when `name` is not one of them.
std::optional<services::Outcome> dispatch_command(const std::string& name, const services::Json& args,
                                                  CommandContext& context);

Result<void> setup_tray(shell::Application& app);
void hide_on_close(shell::Window& window, shell::WindowEvent& event);
void show_main_window(commands::AppHandle& app);
void on_tray_icon_event(commands::AppHandle& app, const shell::TrayIconEvent& event);
void on_tray_menu_event(shell::Application& app, const std::string& id);

}  // namespace quillharbor
