#pragma once
// The own commands of the data directory: where the data is and how large it is, showing
// the folder in the file manager, and scheduling a move to another folder for the next start.
#include <cstdint>
#include <string>

#include "commands/registry.h"

namespace quillharbor {
struct DataDirectoryState;
}

namespace quillharbor::commands {

// {path, databaseUrl, defaultPath, isCustom, totalBytes}, keys in this order.
services::Outcome get_data_directory(const DataDirectoryState& state);

services::Outcome open_data_directory(const DataDirectoryState& state);

// Checks the folder and records it in the pending location document; answers the path.
services::Outcome schedule_data_directory_change(const DataDirectoryState& state, const std::string& path);

// The sum of the lengths of the regular files below `path`, links followed. Each folder is
// counted once, so a link back to a folder above it cannot make the walk endless.
std::uint64_t directory_size(const std::string& path);

// get_data_directory {}, open_data_directory {}, schedule_data_directory_change {path}
void register_data_directory_commands(CommandRegistry& registry);

}  // namespace quillharbor::commands
