#pragma once
// The own command that writes an exported report (a PNG image or a one-page PDF) where the
// user chose in the save dialog.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/service.h"

namespace quillharbor::commands {

inline constexpr std::size_t kReportExportLimit = 12u * 1024u * 1024u;

// The part of the last path component after its last "."; none for a component without a
// ".", one whose only "." leads it, or "..".
std::optional<std::string_view> path_extension(std::string_view path);

// Writes `bytes` to `path` atomically: a failed write leaves an existing file as it was.
// Only ".png" and ".pdf" targets (any letter case) of 1 byte to 12 MiB are written.
services::Outcome save_report_export(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace quillharbor::commands
