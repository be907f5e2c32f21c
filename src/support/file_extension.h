#pragma once
// The extension rule of the files the user picks or saves (backups, reports, diagnostic logs)
// and of the files listed beside them (restore points, log files).
#include <string_view>

namespace quillharbor {

enum class LetterCase { exact, ignored };

// Whether `path_extension` of `path` (the part of its last component after the last "."; a
// name whose only "." leads it has none) is `extension`: byte for byte, or after ASCII
// lower-casing with LetterCase::ignored. An extension that is not valid UTF-8 never matches.
bool has_extension(std::string_view path, std::string_view extension, LetterCase letter_case = LetterCase::exact);

}  // namespace quillharbor
