#pragma once
// Files whose bytes are built into the program (cmake/embed_files.cmake writes the tables).
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillharbor {

struct EmbeddedFile {
    std::string_view name;  // the file's name, without its folder
    std::string_view text;  // its bytes, exactly
    std::string_view sha384;  // the SHA-384 of those bytes, 96 lowercase hex digits
};

// The bytes of the file called `name` in `files`. The build embeds a fixed list, so a name
// missing from it is a fault of the program, not of its input.
inline std::string_view embedded_text(const std::vector<EmbeddedFile>& files, std::string_view name) {
    for (const auto& file : files) {
        if (file.name == name) return file.text;
    }
    throw std::logic_error("nothing is embedded as " + std::string(name));
}

}  // namespace quillharbor

namespace quillharbor::embedded_migrations {
// src/migrations/*.sql, sorted by name.
const std::vector<EmbeddedFile>& files();
}  // namespace quillharbor::embedded_migrations

namespace quillharbor::embedded_icon {
// The program's icon: ui/assets/app-logo.png at 32 x 32, as straight RGBA bytes
// ("program-icon-32.rgba").
const std::vector<EmbeddedFile>& files();
}  // namespace quillharbor::embedded_icon
