#pragma once
#include <string_view>

// The page scripts of ui/injected/, embedded at build time: each answers its file's text.
namespace quillharbor::shell::injected {

std::string_view bridge();
std::string_view dialogs();
std::string_view notification();

}  // namespace quillharbor::shell::injected
