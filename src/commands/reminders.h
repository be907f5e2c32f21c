#pragma once
#include "commands/app_handle.h"
#include "services/service.h"

namespace quillharbor::commands {

// Brings the main window forward and keeps it above other windows while a reminder is shown.
services::Outcome set_reminder_attention(AppHandle* app, bool active);

}  // namespace quillharbor::commands
