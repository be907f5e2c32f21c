#include "database.h"

#include "support/embedded.h"
#include "support/paths.h"

namespace quillharbor {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The digest the build wrote, as bytes; empty (so it is computed) should the text be no digest.
std::string digest_bytes(std::string_view hex) {
    if (hex.size() != 96) return {};
    std::string bytes(hex.size() / 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = hex_value(hex[2 * i]);
        const int low = hex_value(hex[2 * i + 1]);
        if (high < 0 || low < 0) return {};
        bytes[i] = static_cast<char>(high * 16 + low);
    }
    return bytes;
}

}  // namespace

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
        // Known from the build: the start then checks the database without a digest of its own,
        // which would load and set up the crypto library's providers (3 ms and 2 MiB) for it.
        migration.checksum = digest_bytes(file.sha384);
        list.push_back(std::move(migration));
    }
    return list;
}

}  // namespace quillharbor
