#pragma once
#include <string>

namespace quillharbor::shell {

// The script the shell puts into the packaged page before the page's own script runs: the
// desktop flag, the bridge's invoke and channels, and the awaited confirm and alert.
std::string bridge_script(const std::string& launch_key, const std::string& handler_name);

}  // namespace quillharbor::shell
