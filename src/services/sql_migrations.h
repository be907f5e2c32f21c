#pragma once
// The migration runner: brings a database's schema up to date from the registered list, each
// migration in one transaction with its bookkeeping row.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/sql.h"

struct sqlite3;

namespace quillharbor::services {

// Nullopt once every migration is applied; else why the database is refused.
std::optional<std::string> apply_migrations(sqlite3* db, const std::vector<Migration>& migrations);

}  // namespace quillharbor::services
