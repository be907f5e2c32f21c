#pragma once
// The GTK clipboard behind the clipboard service's port.
#include <memory>

#include "services/clipboard.h"

namespace quillharbor::shell {

// Needs an initialized toolkit; main thread only.
std::shared_ptr<services::ClipboardPort> make_gtk_clipboard();

}  // namespace quillharbor::shell
