/*
 * Answers the embedded notification script's text as a string.
 */
#include "shell/notification_script.h"

#include "shell/injected_scripts.h"

namespace quillharbor::shell {

std::string notification_script() { return std::string(injected::notification()); }

}  // namespace quillharbor::shell
