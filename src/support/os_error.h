#pragma once
#include <string>

namespace quillharbor {

// The operating system's text for an errno value, followed by " (os error N)", e.g.
// "No such file or directory (os error 2)". Safe to call from any thread.
std::string os_error_text(int errnum);

}  // namespace quillharbor
