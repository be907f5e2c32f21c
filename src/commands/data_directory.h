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

// {path, databaseUrl, defaultPath, isCustom, totalBytes, moveFailure}, keys in this order;
// moveFailure is the sentence that says why the move scheduled for this start did not
// happen, or null.
services::Outcome get_data_directory(const DataDirectoryState& state);

services::Outcome open_data_directory(const DataDirectoryState& state);

// Checks the folder (also that its disk has room for the data) and records it in the
// pending location document; answers the path.
services::Outcome schedule_data_directory_change(const DataDirectoryState& state, const std::string& path);

// The sum of the lengths of the regular files below `path`, links followed. A link back to a
// folder the walk is inside is not followed again, so the walk always ends; a folder reached
// through two links counts twice, as it does for every reader that follows links.
std::uint64_t directory_size(const std::string& path);

// get_data_directory {}, open_data_directory {}, schedule_data_directory_change {path}
void register_data_directory_commands(CommandRegistry& registry);

}  // namespace quillharbor::commands
