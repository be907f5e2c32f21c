#pragma once
// ".desktop" launchers for the launcher's commands: which ones may run, and starting one the
// way the desktop does (its Exec line through GIO, or its application over the session bus).
// Every decision is taken on the file a path resolves to, never on a link to it.
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace quillharbor::commands {

// What a launcher that cannot be read as one fails with, after the command's own sentence.
inline constexpr const char* kNotADesktopLauncher = "不是有效的 .desktop 启动器";

// The desktop's own rule: a ".desktop" file runs when it has the execute bit or lies (at any
// depth) in an applications folder, $XDG_DATA_HOME/applications or one of
// $XDG_DATA_DIRS/applications, the folders compared with their links resolved. A file that
// only arrived in the home folder (a download, a mail attachment) runs nothing.
// `resolved_path` has no links left; `info` is its status.
bool desktop_file_may_run(const std::string& resolved_path, const struct stat& info);

// Whether every field code of an Exec line stands outside quotes, as the desktop entry format
// demands. GIO substitutes field codes into the raw line before splitting it, so a code
// inside quotes (or after an escaping backslash, or in a comment) would let what it stands
// for, such as a web address, end the quoted text and become words of the command.
bool field_codes_unquoted(std::string_view exec_line);

// The web address as it goes to a ".desktop" browser: parsed as a URI and written back, every
// character a URI may not hold percent-encoded and the escapes it already had kept, so that
// the address means the same. Nothing when it does not parse as a URI.
std::optional<std::string> serialized_address(const std::string& address);

// Starts the launcher at `resolved_path` (a regular file of `size` bytes that may run), with
// `address` as its one URI when given. An application that is activated over the session bus
// must answer there; its refusal, or no answer at all, is the failure.
Result<void> launch_desktop_file(const std::string& resolved_path, off_t size,
                                 const std::optional<std::string>& address);

}  // namespace quillharbor::commands
