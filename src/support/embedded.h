#pragma once
// Files whose bytes are built into the program (cmake/embed_files.cmake writes the tables).
#include <string_view>
#include <vector>

namespace quillharbor {

struct EmbeddedFile {
    std::string_view name;  // the file's name, without its folder
    std::string_view text;  // its bytes, exactly
};

}  // namespace quillharbor

namespace quillharbor::embedded_migrations {
// src/migrations/*.sql, sorted by name.
const std::vector<EmbeddedFile>& files();
}  // namespace quillharbor::embedded_migrations
