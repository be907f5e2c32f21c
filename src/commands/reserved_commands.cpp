#include "commands/reserved_commands.h"

namespace quillharbor::commands {

void register_reserved_commands(CommandRegistry& registry) {
    registry.add_reserved("save_report_export", {{"path", ArgType::string}, {"bytes", ArgType::bytes}}, "reports");
}

}  // namespace quillharbor::commands
