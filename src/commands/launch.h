#pragma once
// The launcher's own commands: starting a program, or a browser with a web address.
// Both check their input first, start the process detached and answer null, or answer one of
// the fixed sentences the launcher page shows as it is.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/registry.h"
#include "services/service.h"
#include "support/result.h"

namespace quillharbor::commands {

inline constexpr const char* kApplicationPathInvalid = "应用路径不存在或不是有效文件";
inline constexpr const char* kApplicationNotLaunchable = "只允许启动可执行程序或 .desktop 启动器";
inline constexpr const char* kApplicationStartFailed = "无法启动应用：";
inline constexpr const char* kBrowserPathInvalid = "浏览器路径不存在或不是文件";
inline constexpr const char* kBrowserStartFailed = "无法启动浏览器：";
inline constexpr const char* kAddressRefused = "只允许打开 HTTP 或 HTTPS 地址";

services::Outcome launch_application(const std::string& executable_path);
services::Outcome launch_with_browser(const std::string& executable_path, const std::string& url);

// launch_application {executablePath}, launch_with_browser {executablePath, url}
void register_launch_commands(CommandRegistry& registry);

// Keeps the environment the program was started with, so that what the program later sets
// for itself (and its web view) does not reach the programs it starts. Called once at start,
// before anything is set; without it the environment at launch time is used.
void remember_launch_environment(char** environment);

// The environment a started program gets, "NAME=value" each.
std::vector<std::string> launch_environment();

// One detached child from an argument vector: argv[0] and the file executed are `program`
// as given, no shell and no PATH search. The child starts in `working_directory` when given,
// in a session of its own, with default signal dispositions, an empty signal mask, only the
// descriptors 0 to 2 and the launch environment; it is reaped when it ends.
// Fails with the system's text ("… (os error N)").
Result<pid_t> spawn_detached(const std::string& program, const std::vector<std::string>& arguments,
                             const std::optional<std::string>& working_directory);

}  // namespace quillharbor::commands
