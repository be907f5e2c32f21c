/*
 * Brings a SQLite database's schema up to date from a list of migrations, keeping one bookkeeping
 * row per applied migration in the migration table. migrate creates that table when absent. It
 * refuses the database when any row is marked unsuccessful, or when an applied migration's
 * checksum no longer matches, and then applies the rest in version order. apply runs each
 * migration's SQL together with its row in one immediate transaction, so a failure leaves neither
 * behind; the measured time is written after the commit. A checksum is the SHA-384 digest of the
 * SQL text unless the migration carries one of its own.
 */
#include "services/sql_migrations.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>

#include <openssl/evp.h>

#include "services/sql_values.h"

namespace quillharbor::services {

namespace {

// Writes the bookkeeping row with success set and execution_time -1, which apply overwrites with
// the measured time once the transaction commits. SQLITE_TRANSIENT makes SQLite copy the
// description and checksum bytes. A failing prepare, bind or step returns the connection's error
// message, and the Statement finalizes itself on leaving scope.
std::optional<std::string> record(sqlite3* db, const Migration& migration, const std::string& checksum) {
    const std::string insert = "INSERT INTO " + std::string(kMigrationTable) +
                               " (version, description, success, checksum, execution_time)"
                               " VALUES (?1, ?2, TRUE, ?3, -1)";
    Statement stmt;
    if (sqlite3_prepare_v2(db, insert.c_str(), -1, &stmt.handle, nullptr) != SQLITE_OK ||
        sqlite3_bind_int64(stmt.handle, 1, migration.version) != SQLITE_OK ||
        sqlite3_bind_text64(stmt.handle, 2, migration.description.data(), migration.description.size(),
                            SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK ||
        sqlite3_bind_blob64(stmt.handle, 3, checksum.data(), checksum.size(), SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_step(stmt.handle) != SQLITE_DONE) {
        return database_error(db);
    }
    return std::nullopt;
}

std::optional<std::string> apply(sqlite3* db, const Migration& migration, const std::string& checksum) {
    const std::string table(kMigrationTable);
    const auto started = std::chrono::steady_clock::now();
    // IMMEDIATE takes the write lock at the start, so the migration and its row never have to
    // upgrade a read lock partway through.
    if (auto failure = exec(db, "BEGIN IMMEDIATE")) return failure;
    auto failure = exec(db, migration.sql.c_str());
    if (!failure) failure = record(db, migration, checksum);
    if (!failure) failure = exec(db, "COMMIT");
    if (failure) {
        // Some errors end the transaction inside SQLite already; autocommit being off means it is
        // still open and must be rolled back here. The rollback's own result is dropped so that
        // the first failure is the one reported.
        if (!sqlite3_get_autocommit(db)) (void)exec(db, "ROLLBACK");
        return failure;
    }
    // Measured from before BEGIN to after COMMIT, in nanoseconds.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
    ExecResult ignored;
    // Runs outside the committed transaction. If it fails, the failure is returned although the
    // schema change and its row stay committed; on a later run the version is found applied and
    // skipped.
    return run_statements(db, "UPDATE " + table + " SET execution_time = $1 WHERE version = $2",
                          Json::array({static_cast<std::int64_t>(elapsed), migration.version}), false, ignored);
}


// Brings the schema up to date, each migration in a transaction with its bookkeeping row.
std::optional<std::string> migrate(sqlite3* db, const std::vector<Migration>& migrations) {
    const std::string table(kMigrationTable);
    const std::string create = "CREATE TABLE IF NOT EXISTS " + table +
                               " (\n"
                               "    version INTEGER PRIMARY KEY,\n"
                               "    description TEXT NOT NULL,\n"
                               "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
                               "    success BOOLEAN NOT NULL,\n"
                               "    checksum BLOB NOT NULL,\n"
                               "    execution_time INTEGER NOT NULL\n"
                               ")";
    // IF NOT EXISTS lets this run on every open, on a new database and on one already migrated
    // alike.
    if (auto failure = exec(db, create.c_str())) return failure;

    ExecResult broken;
    if (auto failure = run_statements(db, "SELECT version FROM " + table + " WHERE NOT success ORDER BY version",
                                      Json::array(), true, broken)) {
        return failure;
    }
    // Any row marked unsuccessful refuses the whole database, naming the lowest such version
    // because of the ORDER BY.
    if (const Json rows = Json::parse(finish_rows(broken)); !rows.empty()) {
        return "migration " + std::to_string(rows.front()["version"].get<std::int64_t>()) +
               " was left partly applied; the database is refused";
    }

    // Version to the stored checksum bytes, compared byte for byte with the checksum computed
    // below.
    std::map<std::int64_t, std::string> applied;
    {
        Statement stmt;
        const std::string query = "SELECT version, checksum FROM " + table;
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &stmt.handle, nullptr) != SQLITE_OK) {
            return database_error(db);
        }
        int rc;
        while ((rc = sqlite3_step(stmt.handle)) == SQLITE_ROW) {
            // A zero-length blob can come back as a null pointer, so an empty string is used with
            // the size of 0.
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt.handle, 1));
            applied[sqlite3_column_int64(stmt.handle, 0)] =
                std::string(bytes != nullptr ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt.handle, 1)));
        }
        // The loop ends on anything but a row; only SQLITE_DONE means every row was read.
        if (rc != SQLITE_DONE) return database_error(db);
    }

    std::vector<const Migration*> ordered;
    for (const auto& migration : migrations) ordered.push_back(&migration);
    // Sorting pointers leaves the caller's list untouched; stable_sort keeps migrations of equal
    // version in the order they were registered.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Migration* a, const Migration* b) { return a->version < b->version; });
    for (const Migration* migration : ordered) {
        // A migration that brings its own checksum is compared as given; otherwise the digest of
        // its SQL is used.
        const std::string checksum =
            migration->checksum.empty() ? migration_checksum(migration->sql) : migration->checksum;
        if (auto found = applied.find(migration->version); found != applied.end()) {
            // An applied migration whose SQL has since changed refuses the database instead of
            // being skipped.
            if (found->second != checksum) {
                return "migration " + std::to_string(migration->version) +
                       " was changed after it had been applied; the database is refused";
            }
            continue;
        }
        // The first failure stops the loop: later migrations are not tried, and those already
        // applied stay committed.
        if (auto failure = apply(db, *migration, checksum)) {
            return "migration " + std::to_string(migration->version) + " (" + migration->description +
                   ") failed: " + *failure;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> apply_migrations(sqlite3* db, const std::vector<Migration>& migrations) {
    return migrate(db, migrations);
}

// Hashes the SQL text with SHA-384 and returns the raw digest bytes (48 of them), not hex. It
// returns an empty string when the digest cannot be computed.
std::string migration_checksum(std::string_view sql) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(sql.data(), sql.size(), digest, &size, EVP_sha384(), nullptr) != 1) return {};
    return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace quillharbor::services
