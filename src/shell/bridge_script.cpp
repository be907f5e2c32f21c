/*
 * Builds the script given to the page: the bundled bridge text with its launch-key and handler
 * markers replaced, followed by the dialog script.
 */
#include "shell/bridge_script.h"

#include <stdexcept>

#include "shell/injected_scripts.h"

namespace quillharbor::shell {

namespace {

// The values go into string literals of the script; anything but these could end them.
bool plain_marker_value(const std::string& value) {
    // Only ASCII letters, digits, '-' and '_' pass, and an empty value fails.
    for (const char c : value) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok) return false;
    }
    return !value.empty();
}

void replace_all(std::string& script, const std::string& marker, const std::string& value) {
    // The search resumes after the inserted value, so the value itself is never searched again.
    for (auto at = script.find(marker); at != std::string::npos; at = script.find(marker, at + value.size())) {
        script.replace(at, marker.size(), value);
    }
}

}  // namespace

// Throws std::invalid_argument when either value is not a plain word, before any replacement.
std::string bridge_script(const std::string& launch_key, const std::string& handler_name) {
    if (!plain_marker_value(launch_key) || !plain_marker_value(handler_name)) {
        throw std::invalid_argument("bridge script: launch key and handler name must be plain words");
    }
    std::string script(injected::bridge());
    replace_all(script, "@QH_LAUNCH_KEY@", launch_key);
    replace_all(script, "@QH_HANDLER@", handler_name);
    script += '\n';
    script += injected::dialogs();
    return script;
}

}  // namespace quillharbor::shell
