#include "commands/reserved_commands.h"

namespace quillharbor::commands {

void register_reserved_commands(CommandRegistry& registry) {
    // Every own command is built; a later feature declares its commands here until it lands.
    (void)registry;
}

}  // namespace quillharbor::commands
