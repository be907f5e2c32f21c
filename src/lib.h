#pragma once
// Start-up of the native core and its tray and window hooks.
#include <string>

#include "config/page_assets.h"
#include "data_directory.h"
#include "ports/shell.h"
#include "shell/tray.h"

namespace quillharbor {

namespace shell {
class Application;
class Window;
struct WindowEvent;
}  // namespace shell

// The whole start-up; returns the event loop's exit code, which main returns.
int run(int argc, char** argv, const config::PageAssetTable& page);

Result<void> setup_tray(shell::Application& app);
void hide_on_close(shell::Window& window, shell::WindowEvent& event);
void show_main_window(ports::Windows& app);
void on_tray_icon_event(ports::Windows& app, const shell::TrayIconEvent& event);
void on_tray_menu_event(shell::Application& app, const std::string& id);

}  // namespace quillharbor
