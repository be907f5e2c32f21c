/*
 * Adds the first filter's extension to a save-dialog name that has none.
 */
#include "services/save_dialog_name.h"

#include "support/paths.h"

namespace quillharbor::services {

std::string with_default_extension(const std::string& path, const std::vector<ports::FileFilter>& filters) {
    if (filters.empty() || filters.front().extensions.empty()) return path;
    const std::string& extension = filters.front().extensions.front();
    // A pattern such as "*" names no extension to add.
    if (extension.empty() || extension.find_first_of("*?[/") != std::string::npos) return path;
    // For example, "/tmp/report" with first extension "png" gives "/tmp/report.png". An empty
    // path, or one ending in "/", is left alone.
    if (path.empty() || path.back() == '/' || path_extension(path)) return path;
    return path + "." + extension;
}

}  // namespace quillharbor::services
