#pragma once
// The own commands whose features are not built yet: declared with their arguments, they
// answer "此功能暂不可用". A feature that builds one moves its line into its own
// register_… function.
#include "commands/registry.h"

namespace quillharbor::commands {

void register_reserved_commands(CommandRegistry& registry);

}  // namespace quillharbor::commands
