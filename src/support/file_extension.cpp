/*
 * Matches the extension of a path against a wanted one, byte for byte or after ASCII lower-casing;
 * an extension that is not valid UTF-8 never matches.
 */
#include "support/file_extension.h"

#include "support/paths.h"
#include "support/utf8.h"

namespace quillharbor {

bool has_extension(std::string_view path, std::string_view extension, LetterCase letter_case) {
    const auto found = path_extension(path);
    // Sizes are compared before the loop, so every index below stays within both strings.
    if (!found || found->size() != extension.size() || !is_valid_utf8(*found)) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < extension.size(); ++i) {
        const char have = letter_case == LetterCase::ignored ? lower((*found)[i]) : (*found)[i];
        const char want = letter_case == LetterCase::ignored ? lower(extension[i]) : extension[i];
        if (have != want) return false;
    }
    return true;
}

}  // namespace quillharbor
