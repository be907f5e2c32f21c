#pragma once
// The diagnostic log: one text file the user can hand over when something went wrong, made of
// a fixed header, the page errors the page kept and the newest log files of the core.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "commands/registry.h"
#include "services/service.h"
#include "support/result.h"

namespace quillharbor::commands {

// The page keeps its own list bounded; anything larger than this did not come from it.
inline constexpr std::size_t kMaxFrontendErrorsBytes = 524288;
// Log files are rotated far below this; a larger one is not ours to read whole.
inline constexpr std::size_t kMaxLogFileBytes = 8u * 1024u * 1024u;
inline constexpr std::size_t kLogFilesExported = 4;

struct DiagnosticLogSources {
    std::string version;
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<Result<std::string>()> log_directory;
};

// What the program itself runs with: its version, the system clock, the log service's folder.
DiagnosticLogSources default_diagnostic_log_sources();

// The extension rule of the export: the last component's text after its last dot (a name
// that starts with its only dot has none), "txt" in any letter case.
bool has_txt_extension(std::string_view path);

// "SystemTime { intervals: N }", N counting 100 ns since 1601-01-01 UTC.
std::string file_time_text(std::chrono::system_clock::time_point time);

// Writes the log to `path` (atomically, readable by the user alone) and answers `path`.
services::Outcome export_diagnostic_log(const std::string& path, const std::string& frontend_errors,
                                        const DiagnosticLogSources& sources);
services::Outcome export_diagnostic_log(const std::string& path, const std::string& frontend_errors);

// export_diagnostic_log {path, frontendErrors}
void register_diagnostic_log_commands(CommandRegistry& registry);

}  // namespace quillharbor::commands
