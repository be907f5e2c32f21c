#include "commands/reserved_commands.h"

namespace quillharbor::commands {

void register_reserved_commands(CommandRegistry& registry) {
    registry.add_reserved("read_backup_file", {{"path", ArgType::string}}, "backup");
    registry.add_reserved("write_backup_file", {{"path", ArgType::string}, {"content", ArgType::string}}, "backup");
    registry.add_reserved("write_restore_point", {{"content", ArgType::string}}, "backup");
    registry.add_reserved("save_report_export", {{"path", ArgType::string}, {"bytes", ArgType::bytes}}, "reports");
}

}  // namespace quillharbor::commands
