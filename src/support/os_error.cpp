#include "support/os_error.h"

#include <string.h>

namespace quillharbor {

std::string os_error_text(int errnum) {
    // strerrordesc_np neither touches shared buffers nor follows the locale, so the same
    // failure reads the same in the log, in messages and in tests.
    const char* text = ::strerrordesc_np(errnum);
    std::string out = text ? text : "Unknown error " + std::to_string(errnum);
    out += " (os error ";
    out += std::to_string(errnum);
    out += ')';
    return out;
}

}  // namespace quillharbor
