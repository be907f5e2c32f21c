#pragma once
// The database file of the data directory and the schema it must have.
#include <string>
#include <vector>

#include "services/sql.h"

namespace quillharbor {

inline constexpr const char* kDatabaseFileName = "quillharbor.db";

// "sqlite:" followed by the path of the database file in `current_dir`, as plain text. The
// page loads exactly this string, and the migrations are registered under it.
std::string database_url(const std::string& current_dir);

// The schema's migrations, versions 1 to 4 in ascending order, from src/migrations/*.sql
// (built into the program). Their texts are frozen: every database records a digest of each
// text it has run, and refuses to open when a text changed. A change of the schema is a new
// file with the next version.
std::vector<services::Migration> migrations();

}  // namespace quillharbor
