#pragma once
// The font configuration the web view's processes start with: the machine's own, plus one rule
// that draws the page's bold CJK text from the regular face of its first font. The page names
// "Noto Sans CJK SC" first; without the rule a bold heading loads the family's bold file beside
// the regular one, two CJK font files of about 20 MB each in the web process, where the engine
// draws a bold weight from the regular face just as well.
#include <string>
#include <string_view>

namespace quillharbor::shell {

// The configuration's text: the machine's configuration included, then the rule.
std::string_view cjk_font_config();

// Writes the configuration as "quillharbor-fonts.conf" into `folder` (private, made when missing;
// left as it is when an earlier start wrote it, unchanged and private) and
// points FONTCONFIG_FILE at it for this process and the web processes it starts. A
// FONTCONFIG_FILE the user set stays as it is; when the file cannot be written, nothing
// changes and the fonts are found as before. Call before the first web process starts.
void use_cjk_font_config(const std::string& folder);

}  // namespace quillharbor::shell
