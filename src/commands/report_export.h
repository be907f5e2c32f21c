#pragma once
// The own command that writes an exported report (a PNG image or a one-page PDF) where the
// user chose in the save dialog.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "commands/registry.h"
#include "services/service.h"

namespace quillharbor::commands {

inline constexpr std::size_t kReportExportLimit = 12u * 1024u * 1024u;

// Writes `bytes` to `path` atomically: a failed write leaves an existing file as it was.
// Only ".png" and ".pdf" targets (any letter case) of 1 byte to 12 MiB are written.
services::Outcome save_report_export(const std::string& path, const std::vector<std::uint8_t>& bytes);

// save_report_export {path, bytes}
void register_report_export_commands(CommandRegistry& registry);

}  // namespace quillharbor::commands
