#include "database.h"

#include "support/embedded.h"
#include "support/paths.h"

namespace quillharbor {

std::string database_url(const std::string& current_dir) {
    return "sqlite:" + join_path(current_dir, kDatabaseFileName);
}

std::vector<services::Migration> migrations() {
    // "0001_create_initial_schema.sql": the version, then the description.
    std::vector<services::Migration> list;
    for (const auto& file : embedded_migrations::files()) {
        const std::string_view name = file.name.substr(0, file.name.rfind(".sql"));
        const auto bar = name.find('_');
        services::Migration migration;
        migration.version = std::stoll(std::string(name.substr(0, bar)));
        migration.description = std::string(name.substr(bar + 1));
        migration.sql = std::string(file.text);
        migration.kind = services::MigrationKind::up;
        list.push_back(std::move(migration));
    }
    return list;
}

}  // namespace quillharbor
