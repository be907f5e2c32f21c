#pragma once
// The autostart service "autostart": start at log-on through the user's XDG autostart entry
// "$XDG_CONFIG_HOME/autostart/com.quillharbor.desktop.desktop" (XDG_CONFIG_HOME when it is
// absolute, else "$HOME/.config").
//
// Commands (no arguments):
//   is_enabled → bool: the entry exists, is readable, is not hidden or switched off, and its
//                Exec starts this program
//   enable     → null once the entry is written (atomically, 0600; folders made 0700)
//   disable    → null once the entry is gone (no entry is no error)
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/service.h"
#include "support/environment.h"
#include "support/result.h"

namespace quillharbor::services {

inline constexpr std::string_view kAutostartEntryName = "com.quillharbor.desktop.desktop";

// The entry's path, or "" when neither XDG_CONFIG_HOME nor HOME is usable.
std::string autostart_entry_path(const EnvLookup& env);

// One argument of an Exec key, quoted by the Desktop Entry rules when it holds a reserved
// character, with "%" doubled. The string-level escapes of the key file come on top of this
// (see autostart_entry_text).
std::string desktop_exec_argument(std::string_view argument);

// The first argument of an Exec value as the key file reads it (after its string-level
// escapes were undone), or "" when it cannot be read.
std::string desktop_exec_program(std::string_view exec);

// The whole entry that starts `program` with `arguments`.
std::string autostart_entry_text(const std::string& program, const std::vector<std::string>& arguments);

// This process's program file (/proc/self/exe).
Result<std::string> current_program_path();

using ProgramPath = std::function<Result<std::string>()>;

// `arguments` are what the entry starts the program with ("--minimized").
const ServiceDeclaration& autostart_declaration();
std::shared_ptr<Service> make_autostart_service(EnvLookup env, std::vector<std::string> arguments,
                                                ProgramPath program = current_program_path);

}  // namespace quillharbor::services
