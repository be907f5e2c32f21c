/*
 * Builds the program's one command registry on first use: each feature in the table declares its
 * own commands into it, then each platform service's declaration is added after them. The contract
 * text is that registry's contract printed as indented JSON. The function-local statics make
 * construction happen once, lazily, and every later call only reads the finished registry.
 */
#include "commands/all_commands.h"

#include "commands/backup_files.h"
#include "commands/data_directory.h"
#include "commands/diagnostic_log.h"
#include "commands/launch.h"
#include "commands/report_export.h"
#include "commands/window_attention.h"
#include "services/app.h"
#include "services/autostart.h"
#include "services/clipboard.h"
#include "services/dialog.h"
#include "services/notification.h"
#include "services/opener.h"
#include "services/path.h"
#include "services/process.h"
#include "services/sql.h"
#include "services/store.h"
#include "services/updater/updater_service.h"
#include "services/vault.h"

namespace quillharbor::commands {

std::span<const Feature> features() {
    // Constant storage with static lifetime, so the span returned stays valid for the whole
    // program; a feature listed here gets its commands declared by program_registry.
    static constexpr Feature table[] = {
        {"data_directory", register_data_directory_commands},
        {"backup_files", register_backup_commands},
        {"window_attention", register_window_attention_commands},
        {"launch", register_launch_commands},
        {"diagnostic_log", register_diagnostic_log_commands},
        {"report_export", register_report_export_commands},
    };
    return table;
}

const CommandRegistry& program_registry() {
    // The lambda runs once, at the first call; C++ makes this static initialization thread-safe,
    // so concurrent first callers all see the same finished registry.
    static const CommandRegistry registry = [] {
        CommandRegistry made;
        for (const Feature& feature : features()) feature.declare(made);
        // Services are added after every feature has declared its own commands.
        for (const auto* declaration :
             {&services::sql_declaration(), &services::notification_declaration(), &services::store_declaration(),
              &services::autostart_declaration(), &services::opener_declaration(), &services::process_declaration(),
              &services::updater::updater_declaration(),
              &services::dialog_declaration(), &services::clipboard_declaration(), &services::vault_declaration(),
              &services::app_declaration(), &services::path_declaration()}) {
            made.add_service(*declaration);
        }
        return made;
    }();
    return registry;
}

// dump(2) indents by two spaces; the appended newline ends the text the way a file's last line
// ends.
std::string contract_text() { return program_registry().contract().dump(2) + "\n"; }

}  // namespace quillharbor::commands
