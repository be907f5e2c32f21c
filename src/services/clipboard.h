#pragma once
// The clipboard service "clipboard": write_text {label?, text} → null, read_text → the
// clipboard's text or null, clear → null. Everything runs on the main thread, where the
// toolkit's clipboard lives; the service reaches it only through a ClipboardPort.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "services/service.h"

namespace quillharbor::services {

// The desktop clipboard as the service needs it. Implemented by the shell; main thread only.
class ClipboardPort {
public:
    virtual ~ClipboardPort() = default;
    // Offers the text marked as a secret, so clipboard managers keep no history of it; it
    // is never handed to a clipboard store when the program ends.
    virtual void write_secret_text(const std::string& text) = 0;
    // Answers the current text, or nothing when the clipboard holds none.
    virtual void read_text(std::function<void(std::optional<std::string>)> done) = 0;
    virtual void clear() = 0;
    // Empties the clipboard if this program's text is still on it (at quit).
    virtual void clear_if_owned() = 0;
};

const ServiceDeclaration& clipboard_declaration();

std::shared_ptr<Service> make_clipboard_service(std::shared_ptr<ClipboardPort> port);

}  // namespace quillharbor::services
