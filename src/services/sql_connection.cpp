#include "services/sql_connection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string_view>
#include <thread>

#include "services/sql_migrations.h"
#include "services/sql_values.h"
#include "support/os_error.h"

namespace quillharbor::services {

namespace {

constexpr std::string_view kScheme = "sqlite:";
constexpr int kBusyTimeoutMs = 5000;
// How many virtual machine steps run between two looks at the quit flag.
constexpr int kProgressSteps = 1000;
// A quick select runs on the thread that draws the window, so it looks more often, and gives
// up after this many looks or once this much time has passed, whichever comes first.
constexpr int kQuickProgressSteps = 100;
constexpr int kQuickBudget = 200;
constexpr auto kQuickTime = std::chrono::milliseconds(2);
// One step of the machine can take long when it makes or reads a long value (randomblob, replace,
// hex, a long text of a row), and an answer long to write; a quick select makes neither: beyond
// these it is handed to the connection's thread. A statement text beyond the first is not even
// prepared here.
constexpr int kQuickValueBytes = 256 * 1024;
constexpr std::size_t kQuickAnswerBytes = 256u * 1024u;
constexpr std::size_t kQuickTextBytes = 16u * 1024u;
// Rows beyond this much text are streamed to the page rather than sent as one message, and
// then handed on in pieces of the second size.
constexpr std::size_t kStreamAfterBytes = 512u * 1024u;
constexpr std::size_t kStreamPieceBytes = 64u * 1024u;
constexpr std::string_view kAnswerOpen = "{\"ok\":true,\"tables\":";

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

bool listed(std::string_view name, std::initializer_list<std::string_view> list) {
    return std::any_of(list.begin(), list.end(), [&](std::string_view entry) { return equal_ignoring_case(name, entry); });
}

// The SQL functions the schema and the page's statements use: SQLite's core, date, aggregate,
// window, math and JSON functions. Anything else (fts3_tokenizer, which hands out and takes
// native pointers; load_extension; an extension's file functions) is refused.
bool function_allowed(std::string_view name) {
    return listed(name,
                  {"abs", "changes", "char", "coalesce", "concat", "concat_ws", "format", "glob", "hex", "ifnull",
                   "iif", "instr", "last_insert_rowid", "length", "like", "likelihood", "likely", "lower", "ltrim",
                   "max", "min", "nullif", "octet_length", "printf", "quote", "random", "randomblob", "replace",
                   "round", "rtrim", "sign", "soundex", "sqlite_version", "substr", "substring", "total_changes",
                   "trim", "typeof", "unhex", "unicode", "unlikely", "upper", "zeroblob",
                   // date and time
                   "date", "time", "datetime", "julianday", "unixepoch", "strftime", "timediff", "current_date",
                   "current_time", "current_timestamp",
                   // aggregate and window
                   "avg", "count", "group_concat", "string_agg", "sum", "total", "row_number", "rank", "dense_rank",
                   "percent_rank", "cume_dist", "ntile", "lag", "lead", "first_value", "last_value", "nth_value",
                   // math
                   "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "ceil", "ceiling", "cos", "cosh",
                   "degrees", "exp", "floor", "ln", "log", "log10", "log2", "mod", "pi", "pow", "power", "radians",
                   "sin", "sinh", "sqrt", "tan", "tanh", "trunc",
                   // JSON
                   "json", "jsonb", "json_array", "json_array_length", "json_extract", "json_insert", "json_object",
                   "json_patch", "json_remove", "json_replace", "json_set", "json_type", "json_valid", "json_quote",
                   "json_group_array", "json_group_object", "json_each", "json_tree", "json_error_position"});
}

// Pragmas the page may use: the checks and the schema's descriptions (whose argument names a
// table or a limit), reading a few settings, and switching the foreign-key checks (a restore
// does so around its writes). Setting anything else (journal_mode, schema_version,
// writable_schema, ...) is refused.
bool pragma_allowed(std::string_view name, const char* value) {
    if (listed(name, {"foreign_keys", "defer_foreign_keys", "foreign_key_check", "foreign_key_list",
                      "integrity_check", "quick_check", "table_info", "table_xinfo", "table_list", "index_list",
                      "index_info", "index_xinfo"})) {
        return true;
    }
    if (value != nullptr) return false;
    return listed(name, {"journal_mode", "user_version", "schema_version", "page_count", "page_size",
                         "freelist_count", "data_version"});
}

}  // namespace

Connection::Connection(std::string url, const std::vector<Migration>& migrations,
                       std::shared_ptr<AnswerBudget> budget)
    : url_(std::move(url)), migrations_(migrations), budget_(std::move(budget)), thread_([this] { work(); }) {}

Connection::~Connection() { stop(); }

void Connection::post(std::function<void(Connection&)> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void Connection::interrupt() {
    quitting_ = true;
    std::lock_guard lock(db_mutex_);
    if (db_ != nullptr) sqlite3_interrupt(db_);
}

void Connection::end_page_life() {
    // Until the job below runs, whatever the page that is gone left queued stops after a moment.
    ++page_lives_ending_;
    {
        std::lock_guard lock(db_mutex_);
        if (db_ != nullptr) sqlite3_interrupt(db_);
    }
    post([](Connection& connection) {
        --connection.page_lives_ending_;
        connection.roll_back_open_transaction();
    });
}

void Connection::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Connection::work() {
    for (;;) {
        std::function<void(Connection&)> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return (stopping_ && !running_quick_) || (!jobs_.empty() && !running_quick_); });
            if (jobs_.empty()) break;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            running_ = true;
        }
        job(*this);
        std::lock_guard lock(mutex_);
        running_ = false;
        if (jobs_.empty()) idle_.notify_all();
    }
    close();
}

void Connection::wait_until_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !running_ && jobs_.empty(); });
}

namespace {

bool changes_schema(int action) {
    switch (action) {
        case SQLITE_CREATE_INDEX: case SQLITE_CREATE_TABLE: case SQLITE_CREATE_TEMP_INDEX:
        case SQLITE_CREATE_TEMP_TABLE: case SQLITE_CREATE_TEMP_TRIGGER: case SQLITE_CREATE_TEMP_VIEW:
        case SQLITE_CREATE_TRIGGER: case SQLITE_CREATE_VIEW: case SQLITE_DROP_INDEX: case SQLITE_DROP_TABLE:
        case SQLITE_DROP_TEMP_INDEX: case SQLITE_DROP_TEMP_TABLE: case SQLITE_DROP_TEMP_TRIGGER:
        case SQLITE_DROP_TEMP_VIEW: case SQLITE_DROP_TRIGGER: case SQLITE_DROP_VIEW: case SQLITE_ALTER_TABLE:
        case SQLITE_REINDEX: case SQLITE_ANALYZE: case SQLITE_CREATE_VTABLE: case SQLITE_DROP_VTABLE:
            return true;
        default: return false;
    }
}

}  // namespace

unsigned Connection::authorizer_rules() const {
    return (page_sql_ ? 1u : 0u) | (inside_own_transaction_ ? 2u : 0u) | (quick_ ? 4u : 0u);
}

void Connection::forget_statements_if_schema_changed() {
    if (!schema_changed_) return;
    statements_.clear();
    schema_changed_ = false;
}

int Connection::authorize(void* self, int action, const char* first, const char* second, const char*, const char*) {
    auto* connection = static_cast<Connection*>(self);
    // Whoever prepares it (the page, a batch, the migrations), and even when it is refused.
    if (changes_schema(action)) connection->schema_changed_ = true;
    // The page can reach only the database it loaded: no other file may be attached.
    if (action == SQLITE_ATTACH || action == SQLITE_DETACH) return SQLITE_DENY;
    if (connection->quick_ && (action == SQLITE_TRANSACTION || action == SQLITE_SAVEPOINT)) {
        // Ending a transaction may wait for the disk: that is the connection thread's work.
        connection->quick_refused_ = true;
        return SQLITE_DENY;
    }
    if (connection->quick_ && action == SQLITE_FUNCTION && second != nullptr && listed(second, {"printf", "format"})) {
        // Beyond the quick path's bound on a value's length, these give NULL rather than fail.
        connection->quick_refused_ = true;
        return SQLITE_DENY;
    }
    if (!connection->page_sql_) return SQLITE_OK;
    if (connection->inside_own_transaction_ && (action == SQLITE_TRANSACTION || action == SQLITE_SAVEPOINT)) {
        return SQLITE_DENY;
    }
    if (action == SQLITE_FUNCTION) return second != nullptr && function_allowed(second) ? SQLITE_OK : SQLITE_DENY;
    if (action == SQLITE_PRAGMA) return first != nullptr && pragma_allowed(first, second) ? SQLITE_OK : SQLITE_DENY;
    return SQLITE_OK;
}

int Connection::progress(void* self) {
    auto* connection = static_cast<Connection*>(self);
    if (connection->quitting_ || connection->page_lives_ending_ > 0) return 1;
    if (connection->quick_ &&
        (--connection->quick_steps_left_ < 0 || std::chrono::steady_clock::now() > connection->quick_deadline_)) {
        connection->quick_refused_ = true;
        return 1;
    }
    return 0;
}

int Connection::busy(void* self, int count) {
    auto* connection = static_cast<Connection*>(self);
    // A lock held elsewhere would have a quick select wait on the window's thread: it waits on
    // the connection's own instead.
    if (connection->quick_) return 0;
    // SQLite's own pacing of the retries, up to the busy time-out.
    static constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    static constexpr int kTotals[] = {0, 1, 3, 8, 18, 33, 53, 78, 103, 128, 178, 228};
    constexpr int kLast = static_cast<int>(std::size(kDelays)) - 1;
    const int delay_ms = count <= kLast ? kDelays[count] : kDelays[kLast];
    const int prior_ms = count <= kLast ? kTotals[count] : kTotals[kLast] + kDelays[kLast] * (count - kLast);
    const int wait_ms = std::min(delay_ms, kBusyTimeoutMs - prior_ms);
    if (wait_ms <= 0) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    return 1;
}

std::optional<std::string> Connection::open() {
    std::string path = url_.substr(kScheme.size());
    if (path.find('\0') != std::string::npos) return std::string("cannot open database: the path contains a NUL byte");
    if (path.empty()) return std::string("cannot open database: the connection string names no file");
    // The name is a plain file name, never a URI, whatever SQLite was built to accept.
    if (path.front() != '/') path = "./" + path;

    bool fresh = false;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        fresh = true;
    } else if (errno == EEXIST) {
        struct stat st {};
        fresh = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
    } else {
        return "cannot create database file " + path + ": " + os_error_text(errno);
    }

    sqlite3* db = nullptr;
    // Without SQLite's own lock around every call (each column of each row of an answer took
    // it twice): the handle is only ever used by one thread at a time, the connection's or, for
    // a quick select while that thread is idle, the window's (see try_quick_select and work),
    // and sqlite3_interrupt, the one call made from elsewhere, takes no lock in either mode.
    const int opened = sqlite3_open_v2(path.c_str(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    {
        std::lock_guard lock(db_mutex_);
        db_ = db;
    }
    if (opened != SQLITE_OK) return "cannot open database " + path + ": " + database_error(db_);
    sqlite3_extended_result_codes(db_, 1);
    // Set once: whether it waits depends on who runs the statement (see busy).
    sqlite3_busy_handler(db_, busy, this);
    // The page's statements must not be able to corrupt the file through the schema's
    // internals, nor run functions that a damaged or planted schema names.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    if (sqlite3_set_authorizer(db_, authorize, this) != SQLITE_OK) return database_error(db_);
    sqlite3_progress_handler(db_, kProgressSteps, progress, this);
    if (auto failure = exec(db_, "PRAGMA foreign_keys = ON")) return failure;
    if (fresh) {
        if (auto failure = exec(db_, "PRAGMA journal_mode = WAL")) return failure;
    }
    return std::nullopt;
}

Outcome Connection::load() {
    if (db_ != nullptr) return Outcome::success(url_);
    if (auto failure = open()) {
        close();
        return Outcome::failure(*failure);
    }
    if (auto failure = apply_migrations(db_, migrations_)) {
        close();
        return Outcome::failure(*failure);
    }
    return Outcome::success(url_);
}

Outcome Connection::run(std::string_view query, const Json& values, bool collect, const OpenStream& open_stream) {
    if (db_ == nullptr) return Outcome::failure("database " + url_ + " is not loaded");
    ExecResult result;
    std::shared_ptr<StreamedAnswer> stream;
    if (collect && open_stream) {
        result.as_tables = true;
        result.spill_bytes = kStreamAfterBytes;
        result.spill = [&](std::string& rows) {
            if (!stream) {
                stream = std::make_shared<StreamedAnswer>(budget_);
                // Asked by a page that is gone, it would wait for a fetch that never comes.
                if (page_lives_ending_ > 0) stream->abandon();
                // Handed over before anything is written: a writer may wait until it is fetched.
                open_stream(stream);
                stream->append(kAnswerOpen);
                stream->append(rows);
                result.spill_bytes = kStreamPieceBytes;
            } else {
                stream->append(rows);
            }
            rows.clear();
        };
    }
    page_sql_ = true;
    forget_statements_if_schema_changed();
    std::optional<std::string> failure;
    try {
        failure = run_statements(db_, query, values, collect, result, nullptr, {&statements_, authorizer_rules()});
    } catch (const std::exception& error) {
        failure = error.what();
    }
    page_sql_ = false;
    forget_statements_if_schema_changed();
    if (stream) {
        if (failure) {
            stream->fail(*failure);
        } else {
            stream->append(finish_rows(result));
            stream->append("}");
            stream->finish();
        }
        return Outcome::streamed(stream);
    }
    if (failure) return Outcome::failure(*failure);
    if (collect && result.as_tables) return Outcome::written(finish_rows(result), Outcome::Form::tables);
    if (collect) return Outcome::written(finish_rows(result));
    return Outcome::success(
        Json::array({result.rows_affected, static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_))}));
}

std::optional<Outcome> Connection::try_quick_select(std::string_view query, const Json& values) {
    {
        std::lock_guard lock(mutex_);
        if (running_ || !jobs_.empty() || stopping_ || db_ == nullptr || query.size() > kQuickTextBytes) {
            return std::nullopt;
        }
        running_quick_ = true;
    }
    ExecResult result;
    result.as_tables = true;
    result.stop_after_bytes = kQuickAnswerBytes;
    std::optional<std::string> failure;
    bool writes = false;
    quick_refused_ = false;
    quick_steps_left_ = kQuickBudget;
    quick_deadline_ = std::chrono::steady_clock::now() + kQuickTime;
    quick_ = true;
    page_sql_ = true;
    sqlite3_progress_handler(db_, kQuickProgressSteps, progress, this);
    const int value_bytes = sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, kQuickValueBytes);
    forget_statements_if_schema_changed();
    try {
        failure = run_statements(db_, query, values, true, result, &writes, {&statements_, authorizer_rules()});
    } catch (const std::exception& error) {
        failure = error.what();
    }
    const int code = sqlite3_errcode(db_) & 0xff;
    forget_statements_if_schema_changed();
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, value_bytes);
    sqlite3_progress_handler(db_, kProgressSteps, progress, this);
    page_sql_ = false;
    quick_ = false;
    bool wake;
    {
        std::lock_guard lock(mutex_);
        running_quick_ = false;
        wake = stopping_ || !jobs_.empty();
    }
    // The connection's thread sleeps until there is work; woken for nothing on every quick
    // select, it costs two thread switches per call.
    if (wake) wake_.notify_one();
    // Cut short, it only read: the connection's thread runs it again from its start.
    if (writes || quick_refused_ || result.cut_short ||
        (failure && (code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_INTERRUPT || code == SQLITE_TOOBIG))) {
        return std::nullopt;
    }
    if (failure) return Outcome::failure(*failure);
    return Outcome::written(finish_rows(result), Outcome::Form::tables);
}

Outcome Connection::run_batch(const Json& statements) {
    if (db_ == nullptr) return Outcome::failure("database " + url_ + " is not loaded");
    if (auto failure = exec(db_, "BEGIN IMMEDIATE")) return Outcome::failure(*failure);
    Json answers = Json::array();
    std::optional<std::string> failure;
    page_sql_ = true;
    inside_own_transaction_ = true;
    for (const auto& statement : statements) {
        ExecResult result;
        failure = run_statements(db_, statement["query"].get<std::string>(), statement["values"], false, result);
        if (failure) break;
        answers.push_back(Json{{"rowsAffected", result.rows_affected},
                               {"lastInsertId", static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_))}});
    }
    inside_own_transaction_ = false;
    page_sql_ = false;
    if (!failure) failure = exec(db_, "COMMIT");
    if (failure) {
        if (!sqlite3_get_autocommit(db_)) (void)exec(db_, "ROLLBACK");
        return Outcome::failure(*failure);
    }
    return Outcome::success(std::move(answers));
}

Outcome Connection::run_rows(const std::string& query, const Json& rows) {
    if (db_ == nullptr) return Outcome::failure("database " + url_ + " is not loaded");
    if (query.find('\0') != std::string::npos) return Outcome::failure("the statement text contains a NUL byte");

    // Prepared under the page's rules, and the rest of the text must hold no second statement.
    Statement stmt;
    std::optional<std::string> refused;
    page_sql_ = true;
    inside_own_transaction_ = true;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, query.c_str(), static_cast<int>(query.size()), &stmt.handle, &tail) != SQLITE_OK) {
        refused = database_error(db_);
    } else if (stmt.handle == nullptr) {
        refused = "execute_rows needs one statement; the text holds none";
    } else {
        Statement rest;
        const char* end = query.c_str() + query.size();
        if (tail != nullptr && tail < end &&
            (sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &rest.handle, nullptr) != SQLITE_OK ||
             rest.handle != nullptr)) {
            refused = "execute_rows runs one statement; the text holds more";
        }
    }
    inside_own_transaction_ = false;
    page_sql_ = false;
    if (refused) return Outcome::failure(*refused);

    Placeholders placeholders;
    if (auto failure = read_placeholders(stmt.handle, placeholders)) return Outcome::failure(*failure);
    // Every row is checked before the first runs: a row of another length would put its values
    // into the wrong columns.
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (rows[index].size() != placeholders.highest) {
            return Outcome::failure(invalid_argument(
                "execute_rows", "rows[" + std::to_string(index) + "]",
                std::to_string(rows[index].size()) + " values, but the statement takes " +
                    std::to_string(placeholders.highest)));
        }
    }

    if (rows.empty()) return Outcome::success(Json::array({0, static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_))}));

    const bool own_transaction = sqlite3_get_autocommit(db_) != 0;
    if (auto failure = exec(db_, own_transaction ? "BEGIN IMMEDIATE" : "SAVEPOINT execute_rows")) {
        return Outcome::failure(*failure);
    }
    std::int64_t rows_affected = 0;
    std::optional<std::string> failure;
    page_sql_ = true;
    for (const auto& row : rows) {
        failure = bind_row(stmt.handle, placeholders, row);
        if (failure) break;
        const sqlite3_int64 before = sqlite3_total_changes64(db_);
        int rc;
        while ((rc = sqlite3_step(stmt.handle)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            failure = database_error(db_);
            break;
        }
        if (sqlite3_total_changes64(db_) != before) rows_affected += sqlite3_changes64(db_);
        sqlite3_reset(stmt.handle);
    }
    page_sql_ = false;
    sqlite3_reset(stmt.handle);
    if (!failure) failure = exec(db_, own_transaction ? "COMMIT" : "RELEASE execute_rows");
    if (failure) {
        // Some failures (a full disk, an I/O error) may already have ended the whole transaction.
        if (!sqlite3_get_autocommit(db_)) {
            (void)exec(db_, own_transaction ? "ROLLBACK" : "ROLLBACK TO execute_rows");
            if (!own_transaction) (void)exec(db_, "RELEASE execute_rows");
        }
        return Outcome::failure(*failure);
    }
    return Outcome::success(Json::array({rows_affected, static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_))}));
}

void Connection::roll_back_open_transaction() {
    if (db_ != nullptr && !sqlite3_get_autocommit(db_)) (void)exec(db_, "ROLLBACK");
}

bool Connection::close() {
    // A statement left unfinalized would keep the database open behind a closed handle.
    statements_.clear();
    schema_changed_ = false;
    std::lock_guard lock(db_mutex_);
    if (db_ == nullptr) return false;
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return true;
}

}  // namespace quillharbor::services
