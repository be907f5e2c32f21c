/*
 * Serves SQL commands for the page over per-database connections, each with its own thread and job
 * queue. Each command body checks its arguments on the main thread and answers failures at once.
 * Otherwise it posts one job to the connection, so a connection sees jobs in the page's order, and
 * the job's answers come back through deliver. connections_ maps each database URL to its
 * connection under mutex_. Only load creates a connection, and only for the URL registered at
 * start, while close_all empties the map. The shared AnswerBudget is handed to every connection
 * and is toggled or drained here when closing or when the page goes away.
 */
#include "services/sql.h"

#include <map>
#include <mutex>
#include <optional>

#include "services/sql_connection.h"

namespace quillharbor::services {

namespace {

class Sql final : public SqlService {
public:
    // A null budget is replaced by a fresh one, so budget_ is never null and every connection made
    // later shares it.
    Sql(std::string registered_url, std::vector<Migration> migrations, PostToMain post_to_main,
        std::shared_ptr<AnswerBudget> budget)
        : registered_url_(std::move(registered_url)),
          migrations_(std::move(migrations)),
          post_to_main_(std::move(post_to_main)),
          budget_(budget ? std::move(budget) : std::make_shared<AnswerBudget>()) {}

    // Destruction skips the interrupt step, so each connection reaches stop with whatever it is
    // running.
    ~Sql() override { close_all(false); }

    const ServiceDeclaration& declaration() const override { return sql_declaration(); }

    void close_all(bool interrupt = false) override {
        // The map is taken whole under the lock and handled outside it. New commands see no
        // connections from here on, and nothing waits on a connection while mutex_ is held.
        std::map<std::string, std::unique_ptr<Connection>> closing;
        {
            std::lock_guard lock(mutex_);
            closing.swap(connections_);
        }
        // Every connection is told first, so that several endless statements end together.
        if (interrupt) {
            for (auto& [url, connection] : closing) connection->interrupt();
        }
        // A writer waiting for the page to fetch its answer would keep its thread from ending.
        budget_->set_closing(true);
        for (auto& [url, connection] : closing) connection->stop();
        // Reset once every connection has stopped, so connections loaded later see the budget as
        // before.
        budget_->set_closing(false);
    }

    void page_life_ended() override {
        // Nobody will fetch what the page that is gone was promised: its writers go on.
        budget_->abandon_all();
        // The lock is held while each connection is told, so none is added or removed meanwhile.
        std::lock_guard lock(mutex_);
        for (auto& [url, connection] : connections_) connection->end_page_life();
    }

    void wait_until_idle() override {
        // Pointers are gathered under the lock and waited on outside it, so commands can still
        // take mutex_ during the wait.
        std::vector<Connection*> targets;
        {
            std::lock_guard lock(mutex_);
            for (auto& [url, connection] : connections_) targets.push_back(connection.get());
        }
        for (Connection* target : targets) target->wait_until_idle();
    }

    // The commands' bodies. Each is called at once, in arrival order, so that the queue of a
    // connection keeps the page's order; nothing may escape from here.
    void load(const Args& args, Respond respond) {
        guarded(respond, [&] {
            // Any URL other than the one registered at start is refused before a connection exists
            // for it. Loading the registered one again reuses its connection and queues another
            // load.
            const std::string url = *args.text("db");
            if (url != registered_url_) {
                respond(Outcome::failure("cannot load " + url + ": only the database registered at start can be loaded"));
                return;
            }
            connection(url).post([respond = deliver(respond)](Connection& connection) {
                answer(respond, [&] { return connection.load(); });
            });
        });
    }

    void execute_batch(const Args& args, Respond respond) {
        guarded(respond, [&] {
            // An unloaded database has already been answered by loaded, so returning here keeps to
            // a single answer.
            Connection* target = loaded(args, respond);
            if (target == nullptr) return;
            // The whole batch is checked here before posting, so a malformed entry or a batch over
            // a bound runs none of its statements.
            auto statements = batch_statements(args.value("statements"));
            if (!statements) {
                respond(Outcome::failure(statements.error()));
                return;
            }
            target->post([respond = deliver(respond), statements = std::move(*statements)](Connection& connection) {
                answer(respond, [&] { return connection.run_batch(statements); });
            });
        });
    }

    void execute_rows(const Args& args, Respond respond) {
        guarded(respond, [&] {
            Connection* target = loaded(args, respond);
            if (target == nullptr) return;
            // The same all-or-nothing check is applied to rows, and the query text is copied into
            // the job.
            auto rows = value_rows(args.value("rows"));
            if (!rows) {
                respond(Outcome::failure(rows.error()));
                return;
            }
            target->post([respond = deliver(respond), query = *args.text("query"), rows = std::move(*rows)](Connection& connection) {
                answer(respond, [&] { return connection.run_rows(query, rows); });
            });
        });
    }

    // execute, and with `collect` select.
    void run(const Args& args, bool collect, Respond respond) {
        guarded(respond, [&] {
            Connection* target = loaded(args, respond);
            if (target == nullptr) return;
            // Read in place: a select answered at once copies neither its text nor its values.
            const Json& values = args.has("values") ? args.value("values") : no_values();
            if (collect) {
                // A select that the connection can answer immediately skips the queue. An empty
                // optional means it must be queued like any other.
                if (auto quick = target->try_quick_select(*args.text_view("query"), values)) {
                    respond(std::move(*quick));
                    return;
                }
            }
            // The job keeps its own copies of the query and the values.
            target->post([respond = deliver(respond), query = *args.text("query"), values = values,
                          collect](Connection& connection) {
                // A streamed answer has been given when its first rows were written.
                bool streamed = false;
                // Called by the connection when it starts streaming. The streamed outcome is then
                // the one answer, so the outcome that run returns afterwards is dropped, even a
                // failure.
                const auto open_stream = [&](std::shared_ptr<StreamedAnswer> stream) {
                    streamed = true;
                    respond(Outcome::streamed(std::move(stream)));
                };
                Outcome outcome;
                try {
                    // execute passes no stream opener, so only select can answer in a stream.
                    outcome = connection.run(query, values, collect, collect ? Connection::OpenStream(open_stream) : nullptr);
                } catch (const std::exception& error) {
                    outcome = Outcome::failure(error.what());
                }
                if (!streamed) respond(std::move(outcome));
            });
        });
    }

    void close(const Args& args, Respond respond) {
        // With db, only the named connection is closed; without it, every loaded one is.
        guarded(respond, [&] { close(args.has("db") ? std::optional<std::string>(*args.text("db")) : std::nullopt, respond); });
    }

private:
    static const Json& no_values() {
        static const Json none = Json::array();
        return none;
    }

    // The bridge calls such services without a net: what throws answers with its text.
    template <class Work>
    static void guarded(const Respond& respond, Work work) {
        // Turns a std::exception thrown while checking or posting into the command's failure
        // answer.
        try {
            work();
        } catch (const std::exception& error) {
            respond(Outcome::failure(error.what()));
        }
    }

    // The connection of the database the command names, or nothing once that is answered.
    Connection* loaded(const Args& args, const Respond& respond) {
        const std::string url = *args.text("db");
        Connection* target = find(url);
        if (target == nullptr) respond(Outcome::failure("database " + url + " is not loaded"));
        return target;
    }

    // One entry of a batch, checked before anything of the batch runs: {query, values}.
    static Result<Json> batch_statement(const Json& statement, std::size_t index) {
        // For example, a third entry that is not a map fails as statements[2], and a missing query
        // fails with "statements[2]: " followed by the decoder's text. Missing values become [],
        // and each entry is rebuilt as exactly {query, values}.
        const std::string where = "statements[" + std::to_string(index) + "]";
        if (!statement.is_object()) {
            return fail(invalid_argument("execute_batch", where, describe_unexpected(statement, "a map")));
        }
        const Args entry("execute_batch", statement);
        auto query = entry.text("query");
        if (!query) return fail(where + ": " + query.error());
        Json values = entry.has("values") ? statement["values"] : Json::array();
        if (!values.is_array()) {
            return fail(invalid_argument("execute_batch", where + ".values",
                                                   describe_unexpected(values, "a sequence")));
        }
        return Json{{"query", std::move(*query)}, {"values", std::move(values)}};
    }

    // A whole batch, checked before anything of it runs: its entries, within the bounds.
    static Result<Json> batch_statements(const Json& entries) {
        // The count is checked before walking the entries, and the total of values after. For
        // example, entries with 3 and 4 values count 7 against kMaxValuesPerCall. The first bad
        // entry ends the check.
        if (entries.size() > kMaxStatementsPerBatch) {
            return fail(invalid_argument("execute_batch", "statements",
                                                   std::to_string(entries.size()) + " statements, at most " +
                                                       std::to_string(kMaxStatementsPerBatch) + " in one call"));
        }
        Json statements = Json::array();
        std::size_t values = 0;
        for (const auto& entry : entries) {
            auto checked = batch_statement(entry, statements.size());
            if (!checked) return fail(checked.error());
            values += (*checked)["values"].size();
            statements.push_back(std::move(*checked));
        }
        if (values > kMaxValuesPerCall) {
            return fail(invalid_argument("execute_batch", "statements",
                                                   std::to_string(values) + " values, at most " +
                                                       std::to_string(kMaxValuesPerCall) + " in one call"));
        }
        return statements;
    }

    // The rows of execute_rows, checked before anything runs: arrays of values, within the bounds.
    static Result<Json> value_rows(const Json& rows) {
        // Each row must be an array, but its contents are not checked here, and the rows come back
        // unchanged.
        if (rows.size() > kMaxRowsPerCall) {
            return fail(invalid_argument("execute_rows", "rows",
                                                   std::to_string(rows.size()) + " rows, at most " +
                                                       std::to_string(kMaxRowsPerCall) + " in one call"));
        }
        std::size_t values = 0;
        for (std::size_t index = 0; index < rows.size(); ++index) {
            const Json& row = rows[index];
            if (!row.is_array()) {
                return fail(invalid_argument("execute_rows", "rows[" + std::to_string(index) + "]",
                                                       describe_unexpected(row, "a sequence")));
            }
            values += row.size();
        }
        if (values > kMaxValuesPerCall) {
            return fail(invalid_argument("execute_rows", "rows",
                                                   std::to_string(values) + " values, at most " +
                                                       std::to_string(kMaxValuesPerCall) + " in one call"));
        }
        return rows;
    }

    // A job that throws still answers, and the connection's thread lives on.
    template <class Work>
    static void answer(const Respond& respond, Work work) {
        // Unlike guarded, the answer here is always given after the work returns, never by the
        // work itself.
        Outcome outcome;
        try {
            outcome = work();
        } catch (const std::exception& error) {
            outcome = Outcome::failure(error.what());
        }
        respond(std::move(outcome));
    }

    Respond deliver(Respond respond) const {
        // Without post_to_main_, the reply is returned as it is and is called on the connection's
        // thread.
        if (!post_to_main_) return respond;
        // Each answer is given once, so the reply moves on rather than being copied per answer.
        return [post = post_to_main_, respond = std::move(respond)](Outcome outcome) mutable {
            post([respond = std::move(respond), outcome = std::move(outcome)]() mutable { respond(std::move(outcome)); });
        };
    }

    Connection& connection(const std::string& url) {
        std::lock_guard lock(mutex_);
        // operator[] inserts an empty slot for a new URL, which is filled once. Later calls with
        // the same URL get the same connection, which shares migrations_ and budget_.
        auto& slot = connections_[url];
        if (!slot) slot = std::make_unique<Connection>(url, migrations_, budget_);
        return *slot;
    }

    // Lookup only: unlike connection, it never creates an entry.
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
        // When there is nothing to close, for example a named database that was never loaded, the
        // answer is false at once and no thread is touched.
        if (targets.empty()) {
            respond(Outcome::success(false));
            return;
        }
        // One answer once every connection has closed: true when any of them was open.
        struct Pending {
            // Guards closed and left, which jobs on different connection threads update.
            std::mutex mutex;
            std::size_t left;
            bool closed = false;
            Respond respond;
        };
        auto pending = std::make_shared<Pending>();
        pending->left = targets.size();
        pending->respond = deliver(std::move(respond));
        for (Connection* target : targets) {
            // Each job ORs in its result and counts down, and the job that reaches zero answers
            // outside the lock. For example, two connections that close with true and then false
            // give one answer, true, after the second.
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
    std::shared_ptr<AnswerBudget> budget_;
    std::mutex mutex_;
    // Keyed by database URL; each unique_ptr owns its connection until close_all swaps the map
    // away.
    std::map<std::string, std::unique_ptr<Connection>> connections_;
};

}  // namespace

// Taken on the main thread in arrival order, so that the queue of a connection keeps the
// page's order, and run on that connection's thread.
const ServiceDeclaration& sql_declaration() {
    // These locals are only read on the first call, when the static declaration is built from
    // copies of them. values and close's db are optional.
    const ArgDeclaration db{"db", ArgType::string};
    const ArgDeclaration query{"query", ArgType::string};
    const ArgDeclaration values{"values", ArgType::array, true};
    constexpr Affinity on_connection = Affinity::own_thread;
    static const ServiceDeclaration declaration{
        "sql",
        {{"load", {db}, on_connection, [](Sql& sql, const Args& args, Respond respond) { sql.load(args, std::move(respond)); }},
         {"execute", {db, query, values}, on_connection,
          [](Sql& sql, const Args& args, Respond respond) { sql.run(args, false, std::move(respond)); }},
         {"select", {db, query, values}, on_connection,
          [](Sql& sql, const Args& args, Respond respond) { sql.run(args, true, std::move(respond)); }},
         {"execute_batch", {db, {"statements", ArgType::array}}, on_connection,
          [](Sql& sql, const Args& args, Respond respond) { sql.execute_batch(args, std::move(respond)); }},
         {"execute_rows", {db, query, {"rows", ArgType::array}}, on_connection,
          [](Sql& sql, const Args& args, Respond respond) { sql.execute_rows(args, std::move(respond)); }},
         {"close", {{"db", ArgType::string, true}}, on_connection,
          [](Sql& sql, const Args& args, Respond respond) { sql.close(args, std::move(respond)); }}}};
    return declaration;
}

// A null budget is allowed, because the constructor supplies one.
std::shared_ptr<SqlService> make_sql_service(std::string registered_url, std::vector<Migration> migrations,
                                             PostToMain post_to_main, std::shared_ptr<AnswerBudget> budget) {
    return std::make_shared<Sql>(std::move(registered_url), std::move(migrations), std::move(post_to_main),
                                 std::move(budget));
}

}  // namespace quillharbor::services
