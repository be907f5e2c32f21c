#pragma once
// The name a save dialog answers. GTK's save dialog keeps the name as typed, so a user who
// types "报告" under a "PNG 图片" filter would be refused for the missing ".png"; the first
// filter's extension is added instead, as other platforms' dialogs do.
#include <string>
#include <vector>

#include "ports/shell.h"

namespace quillharbor::services {

// `path` with "." and the first filter's first extension appended when its last component
// has no extension; unchanged when it has one or there is no usable filter extension.
std::string with_default_extension(const std::string& path, const std::vector<ports::FileFilter>& filters);

}  // namespace quillharbor::services
