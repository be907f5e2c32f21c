#pragma once
// The packaged configuration: fixed when the program is built, never read from disk.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/page_assets.h"
#include "config/version.h"

namespace quillharbor::config {

inline constexpr std::string_view kIdentifier = "com.quillharbor.desktop";
inline constexpr std::string_view kProductName = "栖羽台";
inline constexpr std::string_view kDescription = "本地优先的个人桌面效率工作台";
inline constexpr std::string_view kProductWord = "quillharbor";

// The page's origin. Page storage is keyed by it, so it must never change.
inline constexpr std::string_view kScheme = "quillharbor";
inline constexpr std::string_view kPageOrigin = "quillharbor://localhost";
// Origins the policy names for the bridge and for file assets, beside the page's own.
inline constexpr std::string_view kIpcOrigin = "quillharbor://ipc.localhost";
inline constexpr std::string_view kAssetOrigin = "quillharbor://asset.localhost";

struct WindowConfig {
    std::string label;
    std::string page;     // asset key of the document the window loads, without the leading "/"
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool centered = true;
    bool resizable = true;
    bool visible = true;
    bool focus = true;
    bool decorations = true;
    bool always_on_top = false;
    bool private_storage = false;
    bool zoom_hotkeys = false;
};

struct WindowIcon {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;  // width * height * 4 bytes
};

struct PermissionEntry {
    std::string_view service;
    std::vector<std::string_view> commands;
    std::vector<std::string_view> windows;
    // Granted, but not built yet: the feature that will build these commands. Until then the
    // bridge answers "Command {name} not found". Empty for commands that are built.
    std::string_view reserved_for = {};
};

struct UpdateSettings {
    std::string endpoint;
    std::string public_key;
    std::string ca_file;
    std::string package_kind;
    std::uint64_t max_package_bytes = 0;
    long stall_seconds = 30;
};

struct AppContext {
    std::string identifier;
    std::string product_name;
    std::string version;
    std::vector<WindowConfig> windows;
    std::string security_policy;  // without the per-document script hashes
    PageAssetTable assets;
    WindowIcon default_icon;
    std::vector<PermissionEntry> permissions;
    std::vector<std::string> opener_scope;
    UpdateSettings update;
};

// The policy text, with the given script hashes added to the script sources.
std::string security_policy(std::span<const std::string_view> script_hashes = {});

// The permission list of the main window, as data.
const std::vector<PermissionEntry>& permission_list();

// Whether `window` may call `command` of `service`.
bool permitted(const std::vector<PermissionEntry>& list, std::string_view service, std::string_view command,
               std::string_view window);

// The program's 32 x 32 RGBA icon: the page's logo, scaled when the program is built.
WindowIcon default_window_icon();

AppContext generated_context(const PageAssetTable& assets);

}  // namespace quillharbor::config
