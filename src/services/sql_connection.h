#pragma once
// One connection string's SQLite connection and the thread that alone uses it: jobs run there
// strictly in the order they were posted.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "services/sql.h"
#include "bridge/streamed_answer.h"
#include "services/sql_statement_cache.h"

struct sqlite3;

namespace quillharbor::services {

class Connection {
public:
    // Streamed answers wait on `budget` for the page to fetch them.
    Connection(std::string url, const std::vector<Migration>& migrations, std::shared_ptr<AnswerBudget> budget);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void post(std::function<void(Connection&)> job);

    // From the thread that posts the jobs: the page that posted the jobs so far is gone. The
    // statement running now is stopped, and so is every one it left queued that takes more than
    // a moment; then a transaction it left open is rolled back.
    void end_page_life();

    // Runs what is queued, closes the database and ends the thread.
    void stop();
    // From any thread: stops the statement running now, and every later one that takes more
    // than a moment, so that an endless statement cannot keep the program alive.
    void interrupt();

    // From the thread that posts the jobs, when the connection's thread has nothing queued or
    // running: runs a select that only reads, takes no more than a moment and gives a short
    // answer right here, and gives its answer; nullopt when it cannot (then nothing of it took
    // effect, and it is to be posted as usual). Saves the two hops to the connection's thread
    // and back.
    std::optional<Outcome> try_quick_select(std::string_view query, const Json& values);

    // Returns once the connection's thread has nothing queued or running. An answer is given
    // from inside its job, so a caller that saw it may otherwise still find the thread busy.
    void wait_until_idle();

    // ---- on the connection's thread ----

    // Opens and migrates the database; a database already open stays as it is.
    Outcome load();
    // With `open_stream` (the page's selects), rows are written as tables (see ExecResult),
    // and rows that come to more than a message should carry are streamed: the stream is
    // handed over as soon as the first of them are written, and the rest follow. The Outcome
    // returned then means nothing; the stream carries the end or the failure.
    using OpenStream = std::function<void(std::shared_ptr<StreamedAnswer>)>;
    Outcome run(std::string_view query, const Json& values, bool collect, const OpenStream& open_stream = {});
    // The statements as one transaction; any failure rolls all of them back.
    Outcome run_batch(const Json& statements);
    // One statement, prepared once and run once per row of values. The rows land together or
    // not at all: in a transaction of their own, or inside the page's open one under a
    // savepoint, which a failing row rolls back while the page's transaction stays open.
    Outcome run_rows(const std::string& query, const Json& rows);
    bool close();
    // A transaction that a page began and can no longer end (it was reloaded or crashed).
    void roll_back_open_transaction();

private:
    void work();
    std::optional<std::string> open();

    // The authorizer's rules in force now, under which a statement prepared now is kept.
    unsigned authorizer_rules() const;
    // Kept statements were authorized against the schema they were prepared with: once a
    // statement of this connection changed it, they are prepared afresh.
    void forget_statements_if_schema_changed();

    static int authorize(void* self, int action, const char* first, const char* second, const char* database,
                         const char* trigger);
    static int progress(void* self);
    static int busy(void* self, int count);

    std::string url_;
    const std::vector<Migration>& migrations_;
    std::shared_ptr<AnswerBudget> budget_;
    sqlite3* db_ = nullptr;
    std::mutex db_mutex_;            // guards db_ against interrupt() from another thread
    std::atomic<bool> page_sql_{false};  // the authorizer's rules hold for the page's own statements
    // The statements run inside a transaction of the core's own (execute_rows, execute_batch),
    // which a COMMIT, ROLLBACK or RELEASE among them would end: they may not touch transactions.
    std::atomic<bool> inside_own_transaction_{false};
    std::atomic<bool> quitting_{false};
    std::atomic<int> page_lives_ending_{0};  // ended page lives whose queued jobs still run
    // A quick select runs: transactions are left to the connection's thread, and the statement
    // stops after a small budget of steps.
    std::atomic<bool> quick_{false};
    std::atomic<bool> quick_refused_{false};
    int quick_steps_left_ = 0;
    std::chrono::steady_clock::time_point quick_deadline_;
    // The page's statements prepared once, on whichever thread runs them (never two at once).
    StatementCache statements_;
    // The authorizer saw a statement that changes the schema being prepared.
    bool schema_changed_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void(Connection&)>> jobs_;
    bool stopping_ = false;
    bool running_ = false;        // a job runs on the connection's thread
    bool running_quick_ = false;  // a quick select runs on the posting thread
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace quillharbor::services
