#include "commands/reserved_commands.h"

namespace quillharbor::commands {

void register_reserved_commands(CommandRegistry& registry) {
    registry.add_reserved("read_backup_file", {{"path", ArgType::string}}, "backup");
    registry.add_reserved("write_backup_file", {{"path", ArgType::string}, {"content", ArgType::string}}, "backup");
    registry.add_reserved("write_restore_point", {{"content", ArgType::string}}, "backup");
}

}  // namespace quillharbor::commands
