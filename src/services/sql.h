#pragma once
// The page's only way into the database. One database may be opened: the one whose connection
// string start-up registered together with its migrations. Every connection string gets one
// connection and one thread of its own, and its statements run there strictly in the order the
// page sent them, so "BEGIN IMMEDIATE", statements and "COMMIT" sent as separate calls form one
// transaction.
//
// Commands and their answers:
//   load    {db}                 -> db (the same string), after the migrations are applied
//   execute {db, query, values?} -> [rowsAffected, lastInsertId]
//   select  {db, query, values?} -> [{column: value, ...}, ...], keys in column order; sent as
//                                   tables of column names and value arrays, which the page's
//                                   bridge turns into those objects, and rows of more than a
//                                   message carries come as a streamed answer
//   close   {db?}                -> true; without db every connection is closed
//   execute_batch {db, statements: [{query, values?}, ...]}
//                                -> [{rowsAffected, lastInsertId}, ...], all statements in one
//                                   transaction on the connection's thread: any failure rolls
//                                   every one back and rejects with that statement's message;
//                                   no statement of it may begin or end a transaction or a
//                                   savepoint, which would end the batch's own
//   execute_rows {db, query, rows: [[value, ...], ...]}
//                                -> [rowsAffected, lastInsertId]: one statement prepared once
//                                   and run once per row, each row bringing exactly the values
//                                   its "$N" take; the rows land together or not at all (inside
//                                   an open transaction under a savepoint, which a failing row
//                                   rolls back while the transaction stays open)
//
// The page's statements run under an authorizer that allows only the functions and pragmas
// the schema and the page use, with SQLite's defensive mode on and the schema not trusted.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/service.h"
#include "bridge/streamed_answer.h"

namespace quillharbor::services {

enum class MigrationKind { up };

struct Migration {
    std::string description;
    std::string sql;  // run as one script; its SHA-384 is recorded when it is applied
    std::int64_t version = 0;
    MigrationKind kind = MigrationKind::up;
    // The SHA-384 of `sql` (48 bytes) when it is known beforehand, as for the migrations built
    // into the program; empty, it is computed when the migrations are checked.
    std::string checksum;
};

// What one execute_rows or execute_batch call may carry, so that one call never holds the
// connection's thread for long: the page sends a large table in several calls.
inline constexpr std::size_t kMaxRowsPerCall = 50'000;
inline constexpr std::size_t kMaxStatementsPerBatch = kMaxRowsPerCall;
inline constexpr std::size_t kMaxValuesPerCall = 1'000'000;

// The table in which every database records the migrations applied to it.
inline constexpr std::string_view kMigrationTable = "_quillharbor_migrations";

// The digest recorded for a migration's text.
std::string migration_checksum(std::string_view sql);

// Hands a job to the main thread. The bridge passes the page's reply to main-thread services
// as it is, so answers made on a connection's thread must travel back this way.
using PostToMain = std::function<void(std::function<void()>)>;

class SqlService : public Service {
public:
    virtual ~SqlService() = default;

    // Lets every queued statement finish, then closes every connection; meanwhile no answer
    // waits for the page to fetch it. Later calls open the database again. With `interrupt`
    // (quitting), the running statement is stopped and so is every queued one that takes more
    // than a moment.
    virtual void close_all(bool interrupt = false) = 0;

    // The page that sent the statements so far is gone (reloaded, crashed): its running
    // statement is stopped, and so is every one it left queued that takes more than a moment,
    // as when quitting; then a transaction it began and never ended is rolled back, so that the
    // next page's statements neither wait behind the old ones nor are lost inside its transaction.
    virtual void page_life_ended() = 0;

    // Returns once no connection has a statement queued or running.
    virtual void wait_until_idle() = 0;
};

const ServiceDeclaration& sql_declaration();

// `registered_url` is "sqlite:" followed by the database file's path; it is the only string
// that load accepts. Without `post_to_main` answers are given on the connection's thread.
// Streamed answers that wait for the page share `budget` (one of the default size without).
std::shared_ptr<SqlService> make_sql_service(std::string registered_url, std::vector<Migration> migrations,
                                             PostToMain post_to_main = {},
                                             std::shared_ptr<AnswerBudget> budget = nullptr);

}  // namespace quillharbor::services
