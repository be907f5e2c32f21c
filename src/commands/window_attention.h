#pragma once
// Drawing the user's attention to the main window while a reminder is shown.
#include "commands/registry.h"

namespace quillharbor::commands {

// Brings the main window forward and keeps it above other windows while a reminder is shown;
// false lets it go back.
services::Outcome set_reminder_attention(ports::Windows* windows, bool active);

// set_reminder_attention {active: boolean}
void register_window_attention_commands(CommandRegistry& registry);

}  // namespace quillharbor::commands
