#pragma once
#include <string_view>

#include "support/embedded.h"

// The page scripts of ui/injected/, embedded at build time: each answers its file's text.
namespace quillharbor::shell::injected {

// bridge.js, dialogs.js and notification.js.
const std::vector<EmbeddedFile>& files();

inline std::string_view bridge() { return embedded_text(files(), "bridge.js"); }
inline std::string_view dialogs() { return embedded_text(files(), "dialogs.js"); }
inline std::string_view notification() { return embedded_text(files(), "notification.js"); }

}  // namespace quillharbor::shell::injected
