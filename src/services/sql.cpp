#include "services/sql.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <openssl/evp.h>

#include "support/os_error.h"
#include "support/utf8.h"

namespace quillharbor::services {

namespace {

constexpr std::string_view kScheme = "sqlite:";
constexpr int kBusyTimeoutMs = 5000;

// Values come from the user's records; a stray byte must never make the answer unprintable.
std::string valid_utf8(const char* data, std::size_t size) { return to_valid_utf8(std::string_view(data, size)); }

std::string database_error(sqlite3* db) {
    const char* message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    const int code = db != nullptr ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
    return "database error: " + valid_utf8(message, std::strlen(message)) + " (code " + std::to_string(code) + ")";
}

// The page can reach only the database it loaded: no other file may be attached.
int authorize(void*, int action, const char*, const char*, const char*, const char*) {
    if (action == SQLITE_ATTACH || action == SQLITE_DETACH) return SQLITE_DENY;
    return SQLITE_OK;
}

struct Statement {
    sqlite3_stmt* handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
};

// Binds "$N" to the N-th value (counted from 1). SQLite gives every distinct name one slot,
// so a placeholder used twice is bound once.
std::optional<std::string> bind_values(sqlite3_stmt* stmt, const Json& values) {
    const int count = sqlite3_bind_parameter_count(stmt);
    for (int slot = 1; slot <= count; ++slot) {
        const char* raw = sqlite3_bind_parameter_name(stmt, slot);
        const std::string_view name = raw != nullptr ? raw : "?";
        const bool numbered = name.size() >= 2 && name.front() == '$' &&
                              std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!numbered) {
            return "unsupported placeholder " + std::string(name) + ": placeholders are written $1, $2, ...";
        }
        std::size_t number = 0;
        for (char digit : name.substr(1)) {
            number = number * 10 + static_cast<std::size_t>(digit - '0');
            if (number > values.size()) break;
        }
        if (number == 0 || number > values.size()) {
            return "placeholder " + std::string(name) + " has no value (" + std::to_string(values.size()) +
                   " given)";
        }
        const Json& value = values[number - 1];
        int rc = SQLITE_OK;
        switch (value.type()) {
            case Json::value_t::null: rc = sqlite3_bind_null(stmt, slot); break;
            case Json::value_t::boolean: rc = sqlite3_bind_int64(stmt, slot, value.get<bool>() ? 1 : 0); break;
            case Json::value_t::number_integer: rc = sqlite3_bind_int64(stmt, slot, value.get<std::int64_t>()); break;
            case Json::value_t::number_unsigned: {
                const auto number_value = value.get<std::uint64_t>();
                // The page's numbers are doubles; one beyond the 64-bit range stays one.
                rc = number_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                         ? sqlite3_bind_int64(stmt, slot, static_cast<std::int64_t>(number_value))
                         : sqlite3_bind_double(stmt, slot, static_cast<double>(number_value));
                break;
            }
            case Json::value_t::number_float: rc = sqlite3_bind_double(stmt, slot, value.get<double>()); break;
            case Json::value_t::string: {
                const auto& text = value.get_ref<const std::string&>();
                rc = sqlite3_bind_text64(stmt, slot, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
            default: {
                const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
                rc = sqlite3_bind_text64(stmt, slot, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
        }
        if (rc != SQLITE_OK) return database_error(sqlite3_db_handle(stmt));
    }
    return std::nullopt;
}

struct ExecResult {
    std::int64_t rows_affected = 0;
    Json rows = Json::array();
};

// Runs every statement of `query` in turn, as SQLite's own prepare-next loop does; statements
// before a failing one keep their effect. Rows of every statement are collected when asked.
std::optional<std::string> run_statements(sqlite3* db, const std::string& query, const Json& values, bool collect,
                                          ExecResult& result) {
    if (query.find('\0') != std::string::npos) return std::string("the statement text contains a NUL byte");
    const char* tail = query.c_str();
    const char* end = tail + query.size();
    while (tail < end) {
        Statement stmt;
        const char* next = nullptr;
        if (sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &stmt.handle, &next) != SQLITE_OK) {
            return database_error(db);
        }
        tail = next != nullptr && next > tail ? next : end;
        if (stmt.handle == nullptr) continue;  // only white space or a comment
        if (auto failure = bind_values(stmt.handle, values)) return failure;
        const sqlite3_int64 before = sqlite3_total_changes64(db);
        int rc;
        while ((rc = sqlite3_step(stmt.handle)) == SQLITE_ROW) {
            if (collect) result.rows.push_back(row_object(stmt.handle));
        }
        if (rc != SQLITE_DONE) return database_error(db);
        // sqlite3_changes keeps the count of the last INSERT, UPDATE or DELETE; a statement of
        // another kind changes nothing and must not report that count again.
        if (sqlite3_total_changes64(db) != before) result.rows_affected += sqlite3_changes64(db);
    }
    return std::nullopt;
}

std::optional<std::string> exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return std::nullopt;
    sqlite3_free(message);
    return database_error(db);
}

// One connection string: one SQLite connection, used only by this object's thread, which
// runs the jobs in the order they were queued.
class Connection {
public:
    Connection(std::string url, const std::vector<Migration>& migrations)
        : url_(std::move(url)), migrations_(migrations), thread_([this] { work(); }) {}

    ~Connection() { stop(); }

    void post(std::function<void(Connection&)> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    // Runs what is queued, closes the database and ends the thread.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    // ---- on the connection's thread ----

    Outcome load() {
        if (db_ != nullptr) return Outcome::success(url_);
        if (auto failure = open()) {
            close();
            return Outcome::failure(*failure);
        }
        if (auto failure = migrate()) {
            close();
            return Outcome::failure(*failure);
        }
        return Outcome::success(url_);
    }

    Outcome run(const std::string& query, const Json& values, bool collect) {
        if (db_ == nullptr) return Outcome::failure("database " + url_ + " is not loaded");
        ExecResult result;
        if (auto failure = run_statements(db_, query, values, collect, result)) return Outcome::failure(*failure);
        if (collect) return Outcome::success(std::move(result.rows));
        return Outcome::success(Json::array({result.rows_affected, static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_))}));
    }

    bool close() {
        if (db_ == nullptr) return false;
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return true;
    }

private:
    void work() {
        for (;;) {
            std::function<void(Connection&)> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) break;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job(*this);
        }
        close();
    }

    std::optional<std::string> open() {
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

        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            return "cannot open database " + path + ": " + database_error(db_);
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        if (sqlite3_set_authorizer(db_, authorize, nullptr) != SQLITE_OK) return database_error(db_);
        if (auto failure = exec(db_, "PRAGMA foreign_keys = ON")) return failure;
        if (fresh) {
            if (auto failure = exec(db_, "PRAGMA journal_mode = WAL")) return failure;
        }
        return std::nullopt;
    }

    // Brings the schema up to date, each migration in a transaction with its bookkeeping row.
    std::optional<std::string> migrate() {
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
        if (auto failure = exec(db_, create.c_str())) return failure;

        ExecResult broken;
        if (auto failure = run_statements(db_, "SELECT version FROM " + table + " WHERE NOT success ORDER BY version",
                                          Json::array(), true, broken)) {
            return failure;
        }
        if (!broken.rows.empty()) {
            return "migration " + std::to_string(broken.rows.front()["version"].get<std::int64_t>()) +
                   " was left partly applied; the database is refused";
        }

        std::map<std::int64_t, std::string> applied;
        {
            Statement stmt;
            const std::string query = "SELECT version, checksum FROM " + table;
            if (sqlite3_prepare_v2(db_, query.c_str(), -1, &stmt.handle, nullptr) != SQLITE_OK) {
                return database_error(db_);
            }
            int rc;
            while ((rc = sqlite3_step(stmt.handle)) == SQLITE_ROW) {
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt.handle, 1));
                applied[sqlite3_column_int64(stmt.handle, 0)] =
                    std::string(bytes != nullptr ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt.handle, 1)));
            }
            if (rc != SQLITE_DONE) return database_error(db_);
        }

        std::vector<const Migration*> ordered;
        for (const auto& migration : migrations_) ordered.push_back(&migration);
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const Migration* a, const Migration* b) { return a->version < b->version; });
        for (const Migration* migration : ordered) {
            const std::string checksum = migration_checksum(migration->sql);
            if (auto found = applied.find(migration->version); found != applied.end()) {
                if (found->second != checksum) {
                    return "migration " + std::to_string(migration->version) +
                           " was changed after it had been applied; the database is refused";
                }
                continue;
            }
            if (auto failure = apply(*migration, checksum)) {
                return "migration " + std::to_string(migration->version) + " (" + migration->description +
                       ") failed: " + *failure;
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> apply(const Migration& migration, const std::string& checksum) {
        const std::string table(kMigrationTable);
        const auto started = std::chrono::steady_clock::now();
        if (auto failure = exec(db_, "BEGIN IMMEDIATE")) return failure;
        auto failure = exec(db_, migration.sql.c_str());
        if (!failure) failure = record(migration, checksum);
        if (!failure) failure = exec(db_, "COMMIT");
        if (failure) {
            if (!sqlite3_get_autocommit(db_)) (void)exec(db_, "ROLLBACK");
            return failure;
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
        ExecResult ignored;
        return run_statements(db_, "UPDATE " + table + " SET execution_time = $1 WHERE version = $2",
                              Json::array({static_cast<std::int64_t>(elapsed), migration.version}), false, ignored);
    }

    std::optional<std::string> record(const Migration& migration, const std::string& checksum) {
        const std::string insert = "INSERT INTO " + std::string(kMigrationTable) +
                                   " (version, description, success, checksum, execution_time)"
                                   " VALUES (?1, ?2, TRUE, ?3, -1)";
        Statement stmt;
        if (sqlite3_prepare_v2(db_, insert.c_str(), -1, &stmt.handle, nullptr) != SQLITE_OK ||
            sqlite3_bind_int64(stmt.handle, 1, migration.version) != SQLITE_OK ||
            sqlite3_bind_text64(stmt.handle, 2, migration.description.data(), migration.description.size(),
                                SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK ||
            sqlite3_bind_blob64(stmt.handle, 3, checksum.data(), checksum.size(), SQLITE_TRANSIENT) != SQLITE_OK ||
            sqlite3_step(stmt.handle) != SQLITE_DONE) {
            return database_error(db_);
        }
        return std::nullopt;
    }

    std::string url_;
    const std::vector<Migration>& migrations_;
    sqlite3* db_ = nullptr;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void(Connection&)>> jobs_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once everything above exists
};

class Sql final : public SqlService {
public:
    Sql(std::string registered_url, std::vector<Migration> migrations, PostToMain post_to_main)
        : registered_url_(std::move(registered_url)),
          migrations_(std::move(migrations)),
          post_to_main_(std::move(post_to_main)) {}

    ~Sql() override { close_all(); }

    std::string_view name() const override { return "sql"; }

    bool implements(std::string_view command) const override {
        return command == "load" || command == "execute" || command == "select" || command == "close";
    }

    // Called at once, in arrival order, so that the queue of a connection keeps the page's order.
    Affinity affinity(std::string_view) const override { return Affinity::main; }

    void invoke(const Invocation& call, Respond respond) override {
        // The bridge calls main-thread services without a net; nothing may escape from here.
        try {
            dispatch(call, respond);
        } catch (const std::exception& error) {
            respond(Outcome::failure(error.what()));
        }
    }

    void close_all() override {
        std::map<std::string, std::unique_ptr<Connection>> closing;
        {
            std::lock_guard lock(mutex_);
            closing.swap(connections_);
        }
        for (auto& [url, connection] : closing) connection->stop();
    }

private:
    void dispatch(const Invocation& call, Respond& respond) {
        const Json& args = call.args;
        const Json* db = args.is_object() && args.contains("db") ? &args["db"] : nullptr;
        const bool has_db = db != nullptr && !db->is_null();
        if (has_db && !db->is_string()) {
            respond(Outcome::failure(invalid(call.command, "db", "expected a string")));
            return;
        }
        const std::string url = has_db ? db->get<std::string>() : std::string();

        if (call.command == "close") {
            close(has_db ? std::optional<std::string>(url) : std::nullopt, respond);
            return;
        }
        if (!has_db) {
            respond(Outcome::failure(invalid(call.command, "db", "missing required key db")));
            return;
        }
        if (call.command == "load") {
            if (url != registered_url_) {
                respond(Outcome::failure("cannot load " + url +
                                         ": only the database registered at start can be loaded"));
                return;
            }
            connection(url).post([respond = deliver(respond)](Connection& connection) {
                answer(respond, [&] { return connection.load(); });
            });
            return;
        }

        const Json* query = args.contains("query") ? &args["query"] : nullptr;
        if (query == nullptr || !query->is_string()) {
            respond(Outcome::failure(invalid(call.command, "query", query == nullptr ? "missing required key query"
                                                                                     : "expected a string")));
            return;
        }
        Json values = args.contains("values") ? args["values"] : Json::array();
        if (values.is_null()) values = Json::array();
        if (!values.is_array()) {
            respond(Outcome::failure(invalid(call.command, "values", "expected an array")));
            return;
        }
        Connection* target = find(url);
        if (target == nullptr) {
            respond(Outcome::failure("database " + url + " is not loaded"));
            return;
        }
        const bool collect = call.command == "select";
        target->post([respond = deliver(respond), query = query->get<std::string>(),
                      values = std::move(values), collect](Connection& connection) {
            answer(respond, [&] { return connection.run(query, values, collect); });
        });
    }

    // A job that throws still answers, and the connection's thread lives on.
    template <class Work>
    static void answer(const Respond& respond, Work work) {
        Outcome outcome;
        try {
            outcome = work();
        } catch (const std::exception& error) {
            outcome = Outcome::failure(error.what());
        }
        respond(std::move(outcome));
    }

    static std::string invalid(const std::string& command, const char* key, const char* what) {
        return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + what;
    }

    Respond deliver(Respond respond) const {
        if (!post_to_main_) return respond;
        return [post = post_to_main_, respond = std::move(respond)](Outcome outcome) {
            post([respond, outcome = std::move(outcome)]() mutable { respond(std::move(outcome)); });
        };
    }

    Connection& connection(const std::string& url) {
        std::lock_guard lock(mutex_);
        auto& slot = connections_[url];
        if (!slot) slot = std::make_unique<Connection>(url, migrations_);
        return *slot;
    }

    Connection* find(const std::string& url) {
        std::lock_guard lock(mutex_);
        auto found = connections_.find(url);
        return found == connections_.end() ? nullptr : found->second.get();
    }

    void close(std::optional<std::string> url, Respond respond) {
        std::vector<Connection*> targets;
        {
            std::lock_guard lock(mutex_);
            for (auto& [key, connection] : connections_) {
                if (!url || key == *url) targets.push_back(connection.get());
            }
        }
        if (targets.empty()) {
            respond(Outcome::success(false));
            return;
        }
        // One answer once every connection has closed: true when any of them was open.
        struct Pending {
            std::mutex mutex;
            std::size_t left;
            bool closed = false;
            Respond respond;
        };
        auto pending = std::make_shared<Pending>();
        pending->left = targets.size();
        pending->respond = deliver(std::move(respond));
        for (Connection* target : targets) {
            target->post([pending](Connection& connection) {
                const bool closed = connection.close();
                bool last;
                {
                    std::lock_guard lock(pending->mutex);
                    pending->closed = pending->closed || closed;
                    last = --pending->left == 0;
                }
                if (last) pending->respond(Outcome::success(pending->closed));
            });
        }
    }

    std::string registered_url_;
    std::vector<Migration> migrations_;
    PostToMain post_to_main_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Connection>> connections_;
};

}  // namespace

Json row_object(sqlite3_stmt* stmt) {
    Json row = Json::object();
    const int columns = sqlite3_column_count(stmt);
    for (int i = 0; i < columns; ++i) {
        const char* raw_name = sqlite3_column_name(stmt, i);
        std::string name = raw_name != nullptr ? valid_utf8(raw_name, std::strlen(raw_name)) : std::string();
        switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_INTEGER: row[name] = static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)); break;
            case SQLITE_FLOAT: row[name] = sqlite3_column_double(stmt, i); break;
            case SQLITE_TEXT: {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
                row[name] = text != nullptr ? valid_utf8(text, size) : std::string();
                break;
            }
            case SQLITE_BLOB: {
                const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
                const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
                Json list = Json::array();
                for (std::size_t k = 0; k < size; ++k) list.push_back(bytes[k]);
                row[name] = std::move(list);
                break;
            }
            default: row[name] = nullptr; break;
        }
    }
    return row;
}

std::string migration_checksum(std::string_view sql) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(sql.data(), sql.size(), digest, &size, EVP_sha384(), nullptr) != 1) return {};
    return std::string(reinterpret_cast<const char*>(digest), size);
}

std::shared_ptr<SqlService> make_sql_service(std::string registered_url, std::vector<Migration> migrations,
                                             PostToMain post_to_main) {
    return std::make_shared<Sql>(std::move(registered_url), std::move(migrations), std::move(post_to_main));
}

}  // namespace quillharbor::services
