// The SQL service as the page uses it: values, answers, order, transactions and what it refuses.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database.h"
#include "services/sql.h"
#include "sql_test_support.h"
#include "test_files.h"

using namespace quillharbor;
using services::make_sql_service;
using sqltest::Db;
using sqltest::Json;
using sqltest::Outcome;
using sqltest::TempFolder;

namespace {

using testfiles::exists;

// Members are built in declaration order: folder, then URL, then a service for that URL, then the
// Db helper. The helper keeps a reference to *service_, and destruction runs in reverse, so the
// helper goes before the service and the service before the folder is removed.
class SqlService : public ::testing::Test {
protected:
    void SetUp() override {
        const auto loaded = db_.load();
        ASSERT_TRUE(loaded.ok) << loaded.error;
        // Column v has no declared type, so SQLite keeps each value in the storage class it was
        // bound with. The round-trip tests below depend on that.
        db_.ok_execute("CREATE TABLE t (v)");
    }

    TempFolder folder_;
    std::string url_ = database_url(folder_.path());
    std::shared_ptr<services::SqlService> service_ = make_sql_service(url_, migrations());
    Db db_{*service_, url_};
};

TEST_F(SqlService, ValuesRoundTripWithTheirTypes) {
    struct Case {
        Json value;
        Json back;
        const char* type;
    };
    // 2^53 + 1 = 9,007,199,254,740,993 is the first integer a double cannot hold. If it comes back
    // exact, the value never passed through a double.
    const std::int64_t beyond_double = (std::int64_t{1} << 53) + 1;
    // 1e19 is above the int64 maximum (about 9.22e18), so it is stored as real. true and false
    // become the integers 1 and 0. An object is stored as its JSON text. Text with an inner NUL
    // keeps all three bytes because its length is kept.
    const std::vector<Case> cases = {
        {beyond_double, beyond_double, "integer"},
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), "integer"},
        {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min(), "integer"},
        {1700000000000, 1700000000000, "integer"},
        {1.5, 1.5, "real"},
        {Json::parse("10000000000000000000"), 1e19, "real"},
        {"栖羽台", "栖羽台", "text"},
        {std::string("a\0b", 3), std::string("a\0b", 3), "text"},
        {nullptr, nullptr, "null"},
        {true, 1, "integer"},
        {false, 0, "integer"},
        {Json::parse(R"({"a":[1,"x"]})"), R"({"a":[1,"x"]})", "text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        db_.ok_execute("DELETE FROM t");
        db_.ok_execute("INSERT INTO t (v) VALUES ($1)", Json::array({c.value}));
        const Json rows = db_.ok_select("SELECT v, typeof(v) AS type FROM t");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["v"], c.back);
        // Compares the Json kinds as well as the values, so an integer that came back as a real
        // (or the other way) fails even when the two are equal in value.
        EXPECT_EQ(rows[0]["v"].type(), c.back.type());
        EXPECT_EQ(rows[0]["type"], c.type);
    }
    // A blob comes back as an array of byte values, not as text.
    EXPECT_EQ(db_.ok_select("SELECT X'00FF10' AS b"), Json::parse(R"([{"b":[0,255,16]}])"));
}

TEST_F(SqlService, PlaceholdersBindByNumber) {
    // Values are taken by the number after $, not by where the placeholder appears: $2 gets "x",
    // $1 gets 10, and $1 + 1 gives 11.
    EXPECT_EQ(db_.ok_select("SELECT $2 AS first, $1 AS second, $1 + 1 AS again", {10, "x"}),
              Json::parse(R"([{"first":"x","second":10,"again":11}])"));
    // Values without a placeholder are harmless; a placeholder without a value is not.
    EXPECT_EQ(db_.ok_select("SELECT $1 AS only", {1, 2, 3}), Json::parse(R"([{"only":1}])"));
    // Keys follow the columns' order and names, aliases first.
    EXPECT_EQ(db_.ok_select("SELECT 1 AS z, 2 AS a, v FROM (SELECT 3 AS v)").dump(), R"([{"z":1,"a":2,"v":3}])");

    // Numbering starts at 1, and only the $ form with a plain number is accepted. "$1x" is refused
    // as a whole rather than read as $1.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"SELECT $3", "placeholder $3 has no value (2 given)"},
        {"SELECT $0", "placeholder $0 has no value"},
        {"SELECT ?", "unsupported placeholder ?"},
        {"SELECT ?1", "unsupported placeholder ?1"},
        {"SELECT :name", "unsupported placeholder :name"},
        {"SELECT $1x", "unsupported placeholder $1x"},
    };
    for (const auto& [query, message] : refused) {
        // Each query is sent with two values, which is why the $3 refusal reads "(2 given)".
        const auto outcome = db_.select(query, {1, 2});
        EXPECT_FALSE(outcome.ok) << query;
        EXPECT_NE(outcome.error.find(message), std::string::npos) << query << ": " << outcome.error;
    }
}

TEST_F(SqlService, LargeSelectsStreamTheSameRowsAndAFailureAmongTheirRowsStillRejects) {
    // Generates i = 1 through 30000. It is combined below both with no filter, for one large
    // answer, and with "WHERE i = $1", for a single row.
    const std::string numbers = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) ";
    const std::string columns = "SELECT i, 'say \"hi\" 写周报 ' || i AS t, NULL AS z, i * 0.5 AS r, X'00FF' AS b FROM n";
    const Outcome large = db_.select(numbers + columns);
    ASSERT_TRUE(large.ok) << large.error;
    EXPECT_TRUE(large.is_streamed());
    ASSERT_EQ(large.value.size(), 30000u);
    // Row i sits at index i - 1. Checking the first, a middle and the last row shows the streamed
    // rows keep order and content. Comparing dumps also checks key order and number kinds.
    for (const int i : {1, 15000, 30000}) {
        const Outcome small = db_.select(numbers + columns + " WHERE i = $1", {i});
        ASSERT_TRUE(small.ok) << small.error;
        EXPECT_FALSE(small.is_streamed());
        // Keys in column order, and the same values of the same types.
        EXPECT_EQ(large.value[i - 1].dump(), small.value.at(0).dump());
    }

    // The first rows are on their way when the statement fails; the page still gets the failure.
    const Outcome failed = db_.select(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
        "SELECT i, CASE WHEN i < 59000 THEN 'row ' || i ELSE abs(-9223372036854775807 - 1) END AS v FROM n");
    EXPECT_FALSE(failed.ok);
    // A streamed answer can still end as a failure, and it still reports itself as streamed.
    EXPECT_TRUE(failed.is_streamed());
    EXPECT_NE(failed.error.find("integer overflow"), std::string::npos) << failed.error;
    // The connection goes on as before.
    EXPECT_EQ(db_.ok_select("SELECT 2 AS two"), Json::parse(R"([{"two":2}])"));
}

TEST_F(SqlService, ShortReadsOnAnIdleConnectionAnswerAtOnceAndEverythingElseRunsOnceOnItsThread) {
    db_.ok_execute("INSERT INTO t (v) VALUES (1)");
    db_.ok_execute("CREATE TABLE long_text (v)");
    // Holds one 5,000,000-character value for the case that reads its length, a single step whose
    // value is long.
    db_.ok_execute("INSERT INTO long_text (v) VALUES (printf('%.*c', 5000000, 'x'))");
    struct Case {
        std::string query;
        bool at_once;
        Json rows;
        std::int64_t count_after;
        bool streamed = false;
    };
    // n rows of one column x holding `width` zeros, and the statement that gives them.
    const auto zeros = [](int n, int width) { return Json(std::vector<Json>(n, Json{{"x", std::string(width, '0')}})); };
    const auto zero_rows = [](int n, int width) {
        return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) +
               ") SELECT hex(zeroblob(" + std::to_string(width / 2) + ")) AS x FROM n";
    };
    // at_once is true when the answer came on the calling thread, and count_after is the number of
    // rows t must hold afterwards. The rows expected in t after each write show every write ran
    // exactly once. The 200 × 2000 answer is not streamed while the 300 × 2000 one is, so the
    // cut-off lies between about 400,000 and 600,000 characters of values.
    const std::vector<Case> cases = {
        {"SELECT 1 AS one", true, Json::parse(R"([{"one":1}])"), 1},
        {"SELECT v FROM t; SELECT count(*) AS n FROM t", true, Json::parse(R"([{"v":1},{"n":1}])"), 1},
        {"SELECT nope", true, nullptr, 1},
        // Writes, and statements after reads that write, run once, on the connection's thread.
        {"INSERT INTO t (v) VALUES (2) RETURNING v", false, Json::parse(R"([{"v":2}])"), 2},
        {"SELECT count(*) AS n FROM t; INSERT INTO t (v) VALUES (3)", false, Json::parse(R"([{"n":2}])"), 3},
        // Transactions end where the disk is waited for.
        {"BEGIN", false, Json::array(), 3},
        {"COMMIT", false, Json::array(), 3},
        // Longer than a moment: handed to the thread, which gives every row.
        {"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) SELECT count(*) AS n FROM n",
         false, Json::parse(R"([{"n":100000}])"), 3},
        // One step that makes a long value takes long on its own, however few steps it is.
        {"SELECT length(printf('%.*c', 100000000, 'x')) AS n", false, Json::parse(R"([{"n":100000000}])"), 3},
        {"SELECT length(hex(randomblob(10000000))) AS n", false, Json::parse(R"([{"n":20000000}])"), 3},
        {"SELECT printf('%.*c', 30, 'x') AS x", false, Json::parse(R"([{"x":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}])"), 3},
        {zero_rows(1, 300000), false, zeros(1, 300000), 3},
        {"SELECT length(v) AS n FROM long_text", false, Json::parse(R"([{"n":5000000}])"), 3},
        // Few steps, but a long answer to write: the thread writes it, and streams it when it is large.
        {zero_rows(200, 2000), false, zeros(200, 2000), 3},
        {zero_rows(300, 2000), false, zeros(300, 2000), 3, true},
        // A short answer after a long statement text.
        {"SELECT 1 AS one" + std::string(20000, ' '), false, Json::parse(R"([{"one":1}])"), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // The answer before this one was given from inside its job: only an idle thread
        // lets a read skip the queue.
        service_->wait_until_idle();
        // send returns a handle whose wait() gives the Outcome and whose answered_on() records the
        // thread that gave the answer.
        auto answer = sqltest::send(*service_, "select", {{"db", url_}, {"query", c.query}, {"values", Json::array()}});
        const Outcome outcome = answer->wait();
        // Without a main thread to post to, an answer made on the connection's thread is given there.
        EXPECT_EQ(answer->answered_on() == std::this_thread::get_id(), c.at_once);
        if (c.rows.is_null()) {
            EXPECT_FALSE(outcome.ok);
            EXPECT_NE(outcome.error.find("no such column: nope"), std::string::npos) << outcome.error;
        } else {
            ASSERT_TRUE(outcome.ok) << outcome.error;
            // EXPECT_TRUE on == instead of EXPECT_EQ, so a failure prints only the first 200
            // characters, not a value many megabytes long.
            EXPECT_TRUE(outcome.value == c.rows) << outcome.value.dump().substr(0, 200);
            EXPECT_EQ(outcome.is_streamed(), c.streamed);
        }
        // Rechecks t after every case. A write that ran twice, or a read that wrote, shows up
        // here.
        EXPECT_EQ(db_.ok_select("SELECT count(*) AS n FROM t")[0]["n"], c.count_after);
    }
}

TEST_F(SqlService, ExecuteAnswersRowsAffectedAndLastInsertId) {
    // Execute answers [rows affected, last insert id]. Three rows get ids 1 to 3. The update
    // matches v = 2 and v = 3, so t holds 1, 3 and 4.
    EXPECT_EQ(db_.ok_execute("INSERT INTO t (v) VALUES (1), (2), (3)"), Json::parse("[3,3]"));
    EXPECT_EQ(db_.ok_execute("UPDATE t SET v = v + 1 WHERE v > 1"), Json::parse("[2,3]"));
    // A statement that writes no rows reports none, not the count of the write before it.
    EXPECT_EQ(db_.ok_execute("CREATE TABLE other (x)"), Json::parse("[0,3]"));
    EXPECT_EQ(db_.ok_execute("SELECT * FROM t"), Json::parse("[0,3]"));
    EXPECT_EQ(db_.ok_execute("DELETE FROM t WHERE v = 99"), Json::parse("[0,3]"));
    // Several statements run one after the other, as SQLite's own loop runs them.
    EXPECT_EQ(db_.ok_execute("INSERT INTO t (v) VALUES ($1); INSERT INTO t (v) VALUES ($1 * 2);", {7}),
              Json::parse("[2,5]"));
    EXPECT_EQ(db_.ok_select("SELECT count(*) AS n FROM t; SELECT max(v) AS m FROM t"),
              Json::parse(R"([{"n":5},{"m":14}])"));
    const auto broken = db_.execute("INSERT INTO t (v) VALUES (100); INSERT INTO missing VALUES (1)");
    EXPECT_FALSE(broken.ok);
    EXPECT_NE(broken.error.find("no such table: missing"), std::string::npos) << broken.error;
    EXPECT_EQ(db_.ok_select("SELECT count(*) AS n FROM t WHERE v = 100"), Json::parse(R"([{"n":1}])"));
}

TEST_F(SqlService, SeparateCallsFormOneTransaction) {
    sqlite3* reader = nullptr;
    // A second connection, read-only and outside the service, opened on the same file. In WAL mode
    // it can read while the service holds a write transaction.
    ASSERT_EQ(sqlite3_open_v2(folder_.file("quillharbor.db").c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    auto count_from_outside = [reader] {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(reader, "SELECT count(*) FROM t", -1, &stmt, nullptr);
        // -1 marks a step that gave no row, so it cannot be taken for a count.
        const int n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        return n;
    };
    // ROLLBACK runs first, so the COMMIT round starts from the empty table the DELETE left.
    for (const char* end : {"ROLLBACK", "COMMIT"}) {
        SCOPED_TRACE(end);
        db_.ok_execute("DELETE FROM t");
        db_.ok_execute("BEGIN IMMEDIATE");
        db_.ok_execute("INSERT INTO t (v) VALUES ($1)", {end});
        EXPECT_EQ(db_.ok_select("SELECT count(*) AS n FROM t")[0]["n"], 1);
        // The insert is visible through the service's connection but not from outside, so BEGIN
        // IMMEDIATE from one call still holds for the next.
        EXPECT_EQ(count_from_outside(), 0);
        db_.ok_execute(end);
        const int expected = std::string(end) == "COMMIT" ? 1 : 0;
        EXPECT_EQ(db_.ok_select("SELECT count(*) AS n FROM t")[0]["n"], expected);
        EXPECT_EQ(count_from_outside(), expected);
    }
    sqlite3_close(reader);
}

TEST_F(SqlService, StatementsRunInTheOrderTheyWereSent) {
    db_.ok_execute("CREATE TABLE sequence (n INTEGER NOT NULL)");
    std::vector<std::shared_ptr<sqltest::Answer>> answers;
    // All 200 are sent before any answer is awaited, so they are in flight together. rowid order
    // then shows the order they ran in.
    for (int i = 0; i < 200; ++i) {
        answers.push_back(sqltest::send(*service_, "execute",
                                        {{"db", url_}, {"query", "INSERT INTO sequence (n) VALUES ($1)"}, {"values", {i}}}));
    }
    for (auto& answer : answers) EXPECT_TRUE(answer->wait().ok);
    const Json rows = db_.ok_select("SELECT n FROM sequence ORDER BY rowid");
    ASSERT_EQ(rows.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(rows[i]["n"], i);
}

TEST_F(SqlService, RefusesOtherFilesAndBadInput) {
    TempFolder other;
    const std::string elsewhere = "sqlite:" + other.file("other.db");
    struct Case {
        const char* command;
        Json args;
        std::string message;
    };
    // The three files in `other` (other.db, attached.db, copy.db) would each be created by a
    // request that got through: loading another file, ATTACH or VACUUM INTO. The batch cases are
    // refused whole, and t must stay empty at the end. Size limits count statements (50,001 >
    // 50,000) and values across the whole batch (2 × 500,001 = 1,000,002 > 1,000,000).
    const std::vector<Case> cases = {
        {"load", {{"db", elsewhere}}, "only the database registered at start can be loaded"},
        {"load", {{"db", "sqlite::memory:"}}, "only the database registered at start can be loaded"},
        {"execute", {{"db", elsewhere}, {"query", "SELECT 1"}}, "is not loaded"},
        {"execute",
         {{"db", url_}, {"query", "ATTACH DATABASE '" + other.file("attached.db") + "' AS o"}},
         "authoriz"},
        {"execute", {{"db", url_}, {"query", "DETACH DATABASE main"}}, "authoriz"},
        {"execute", {{"db", url_}, {"query", "VACUUM INTO '" + other.file("copy.db") + "'"}}, "authoriz"},
        {"select", {{"db", url_}, {"query", std::string("SELECT 1\0; DELETE FROM t", 23)}}, "NUL byte"},
        {"select", {{"db", url_}, {"query", 5}}, "invalid args `query` for command `select`"},
        {"select", {{"db", url_}, {"query", "SELECT 1"}, {"values", "1"}}, "invalid args `values`"},
        {"execute", {{"query", "SELECT 1"}}, "invalid args `db` for command `execute`"},
        {"load", {{"db", 1}}, "invalid args `db`"},
        // Functions that hand out or take native pointers, load code or reach files.
        {"select", {{"db", url_}, {"query", "SELECT fts3_tokenizer('simple')"}}, "not authorized"},
        {"select", {{"db", url_}, {"query", "SELECT hex(fts3_tokenizer('porter'))"}}, "not authorized"},
        {"select", {{"db", url_}, {"query", "SELECT fts3_tokenizer('mine', X'0000000000000000')"}}, "not authorized"},
        {"select", {{"db", url_}, {"query", "SELECT load_extension('/tmp/x.so')"}}, "not authorized"},
        {"select", {{"db", url_}, {"query", "SELECT readfile('/etc/passwd')"}}, "no such function"},
        // Pragmas that change the file's format, its schema or the connection's safety.
        {"execute", {{"db", url_}, {"query", "PRAGMA writable_schema = ON"}}, "not authorized"},
        {"execute", {{"db", url_}, {"query", "PRAGMA trusted_schema = ON"}}, "not authorized"},
        {"execute", {{"db", url_}, {"query", "PRAGMA journal_mode = DELETE"}}, "not authorized"},
        {"execute", {{"db", url_}, {"query", "PRAGMA schema_version = 99"}}, "not authorized"},
        {"execute", {{"db", url_}, {"query", "PRAGMA cell_size_check = ON"}}, "not authorized"},
        {"select", {{"db", url_}, {"query", "SELECT * FROM pragma_compile_options"}}, "not authorized"},
        // Defensive mode: the schema table is never written directly.
        {"execute", {{"db", url_}, {"query", "DELETE FROM sqlite_master WHERE name = 't'"}}, "may not be modified"},
        // A batch is checked whole before any of it runs.
        {"execute_batch", {{"db", url_}, {"statements", {{{"query", "INSERT INTO t VALUES (1)"}}, 5}}},
         "invalid args `statements[1]` for command `execute_batch`"},
        {"execute_batch", {{"db", url_}, {"statements", {{{"values", Json::array()}}}}},
         "statements[0]: invalid args `query`"},
        {"execute_batch", {{"db", url_}, {"statements", {{{"query", "SELECT 1"}, {"values", 1}}}}},
         "invalid args `statements[0].values`"},
        {"execute_batch", {{"db", url_}, {"statements", Json(std::vector<Json>(services::kMaxStatementsPerBatch + 1, {{"query", "SELECT 1"}}))}},
         "invalid args `statements` for command `execute_batch`: 50001 statements, at most 50000 in one call"},
        {"execute_batch",
         {{"db", url_},
          {"statements", Json(std::vector<Json>(2, {{"query", "SELECT $1"}, {"values", Json(std::vector<Json>(500'001, nullptr))}}))}},
         "invalid args `statements` for command `execute_batch`: 1000002 values, at most 1000000 in one call"},
        // The batch is one transaction of its own: no statement of it may end it early.
        {"execute_batch",
         {{"db", url_},
          {"statements", {{{"query", "INSERT INTO t VALUES (1)"}}, {{"query", "COMMIT"}}, {{"query", "INSERT INTO nosuch VALUES (1)"}}}}},
         "not authorized"},
        {"execute_batch",
         {{"db", url_}, {"statements", {{{"query", "INSERT INTO t VALUES (1); SAVEPOINT s; RELEASE s; COMMIT"}}}}},
         "not authorized"},
        {"execute_batch", {{"db", url_}, {"statements", {{{"query", "INSERT INTO t VALUES (1)"}}, {{"query", "END"}}}}}, "not authorized"},
        {"execute_batch", {{"db", url_}, {"statements", {{{"query", "ROLLBACK"}}}}}, "not authorized"},
        {"execute_batch", {{"db", url_}, {"statements", {{{"query", "BEGIN"}}}}}, "not authorized"},
    };
    for (const auto& c : cases) {
        // call gives one Outcome per command, so every case is checked on its own without waiting
        // on the others.
        const Outcome outcome = sqltest::call(*service_, c.command, c.args);
        EXPECT_FALSE(outcome.ok) << c.args.dump();
        EXPECT_NE(outcome.error.find(c.message), std::string::npos) << c.args.dump() << ": " << outcome.error;
    }
    // Any batch that ran even in part would have left a row in t.
    EXPECT_EQ(db_.ok_select("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":0}])")) << "a refused batch ran";
    EXPECT_FALSE(exists(other.file("other.db")));
    EXPECT_FALSE(exists(other.file("attached.db")));
    EXPECT_FALSE(exists(other.file("copy.db")));
}

TEST(SqlServiceOpen, RefusesPathsItCannotOpenAsGiven) {
    TempFolder folder;
    struct Case {
        std::string url;
        std::string message;
        std::string must_not_exist;
    };
    // The NUL case would name the file "a" if the path were cut at the NUL, so that file must not
    // appear. A missing parent folder gives the system's own message, and "sqlite:" alone names no
    // file.
    const std::vector<Case> cases = {
        {"sqlite:" + folder.file(std::string("a\0b.db", 6)), "the path contains a NUL byte", folder.file("a")},
        {"sqlite:" + folder.file("missing/quillharbor.db"), "No such file or directory (os error 2)", ""},
        {"sqlite:", "names no file", ""},
    };
    for (const auto& c : cases) {
        // Each service is registered with the very URL it then loads, so the refusal comes from
        // opening the path, not from the registration check.
        auto service = make_sql_service(c.url, migrations());
        const Outcome outcome = sqltest::call(*service, "load", {{"db", c.url}});
        EXPECT_FALSE(outcome.ok);
        EXPECT_NE(outcome.error.find(c.message), std::string::npos) << outcome.error;
        if (!c.must_not_exist.empty()) {
            EXPECT_FALSE(exists(c.must_not_exist));
        }
    }
}

TEST_F(SqlService, InvalidUtf8InTextComesBackReplaced) {
    // Three rows hold bytes that are not valid UTF-8, and one row holds valid text as a control.
    db_.ok_execute("INSERT INTO t (v) VALUES (CAST(X'FF61' AS TEXT)), (CAST(X'E4B8' AS TEXT)), "
                   "(CAST(X'61EDA080' AS TEXT)), ('栖')");
    const Json rows = db_.ok_select("SELECT v FROM t ORDER BY rowid");
    // Each invalid part comes back as one or more replacement characters, and the valid row comes
    // back unchanged.
    EXPECT_EQ(rows, Json::parse(R"([{"v":"\ufffda"},{"v":"\ufffd"},{"v":"a\ufffd\ufffd\ufffd"},{"v":"栖"}])"));
    // The values can be serialized as they stand.
    EXPECT_NO_THROW(rows.dump());
}

TEST_F(SqlService, CloseAndCloseAllFinishQueuedWork) {
    std::vector<std::shared_ptr<sqltest::Answer>> answers;
    // Fifty executes are queued before any is awaited, so close_all finds work still waiting.
    for (int i = 0; i < 50; ++i) {
        answers.push_back(sqltest::send(*service_, "execute",
                                        {{"db", url_}, {"query", "INSERT INTO t (v) VALUES ($1)"}, {"values", {i}}}));
    }
    service_->close_all();
    // Every queued insert succeeded, so close_all ran the queue to its end before closing.
    for (auto& answer : answers) EXPECT_TRUE(answer->wait().ok);
    // The -wal file is gone only after the last connection has really closed.
    EXPECT_FALSE(exists(folder_.file("quillharbor.db-wal")));

    // The database opens again, with its rows.
    ASSERT_TRUE(db_.load().ok);
    EXPECT_EQ(db_.ok_select("SELECT count(*) AS n FROM t")[0]["n"], 50);

    // close on the loaded database reports true. Afterwards selects are refused because it is no
    // longer loaded.
    EXPECT_EQ(sqltest::call(*service_, "close", {{"db", url_}}).value, true);
    const auto closed = db_.select("SELECT 1");
    EXPECT_FALSE(closed.ok);
    EXPECT_NE(closed.error.find("is not loaded"), std::string::npos) << closed.error;
    // close with no database closes whatever is loaded. It reports false when nothing is, and true
    // once a database has been loaded again.
    EXPECT_EQ(sqltest::call(*service_, "close", Json::object()).value, false);
    ASSERT_TRUE(db_.load().ok);
    EXPECT_EQ(sqltest::call(*service_, "close", Json::object()).value, true);
}

TEST(SqlServiceThreads, AnswersTravelThroughTheMainThreadPost) {
    TempFolder folder;
    const std::string url = database_url(folder.path());
    std::mutex mutex;
    std::vector<std::function<void()>> posted;
    // The third argument is the main-thread post. Here it only queues each job under the mutex, so
    // no answer runs until the test runs it.
    auto service = make_sql_service(url, migrations(), [&](std::function<void()> job) {
        std::lock_guard lock(mutex);
        posted.push_back(std::move(job));
    });
    std::thread::id answered_on;
    bool answered = false;
    service->invoke({"load", {{"db", url}}, "main"}, [&](Outcome outcome) {
        EXPECT_TRUE(outcome.ok) << outcome.error;
        answered_on = std::this_thread::get_id();
        answered = true;
    });
    // Polls for up to 200 × 25 ms = 5 seconds for the load's answer to be posted.
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock(mutex);
            if (!posted.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // Posted but not run: the answer travels only through the post, never straight to the
    // callback.
    EXPECT_FALSE(answered);
    std::vector<std::function<void()>> jobs;
    {
        std::lock_guard lock(mutex);
        // The jobs are swapped out under the lock and run after it is released, so a job that
        // posts again cannot deadlock on the mutex.
        jobs.swap(posted);
    }
    ASSERT_EQ(jobs.size(), 1u);
    jobs.front()();
    EXPECT_TRUE(answered);
    // The callback ran on the thread that ran the posted job, here the test's own thread.
    EXPECT_EQ(answered_on, std::this_thread::get_id());
}

TEST(SqlServiceAnswers, LargeAnswersWaitForABusyPageAndEveryOneArrives) {
    TempFolder folder;
    const std::string url = database_url(folder.path());
    // The budget is 1,048,576 bytes. Each answer, 8000 rows of a 100-character text plus keys,
    // takes close to 900 KB, so two cannot be held at once.
    auto budget = std::make_shared<services::AnswerBudget>(1024 * 1024);
    auto service = make_sql_service(url, migrations(), {}, budget);
    Db db(*service, url);
    ASSERT_TRUE(db.load().ok);
    // About 900 KB each: streamed, and two are more than the budget.
    const std::string rows = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8000) "
                             "SELECT i, printf('%.*c', 100, 'x') AS t FROM n";
    std::vector<std::shared_ptr<sqltest::Answer>> answers;
    // Twenty large selects are sent with none read yet.
    for (int i = 0; i < 20; ++i) answers.push_back(sqltest::send(*service, "select", {{"db", url}, {"query", rows}}));
    // Nobody fetches yet: the connection's thread waits instead of piling up answers.
    ASSERT_TRUE(sqltest::eventually([&] { return budget->writers_waiting() == 1; }));
    // The bytes held while waiting stay under two answers' worth.
    EXPECT_LT(budget->waiting_bytes(), 2u * 1024 * 1024);
    // Awaiting each answer in turn frees budget, so the waiting writer goes on and every answer
    // arrives complete.
    for (auto& answer : answers) {
        const Outcome outcome = answer->wait();
        ASSERT_TRUE(outcome.ok) << outcome.error;
        EXPECT_TRUE(outcome.is_streamed());
        ASSERT_EQ(outcome.value.size(), 8000u);
        EXPECT_EQ(outcome.value[7999]["i"], 8000);
    }
}

TEST(SqlServiceAnswers, AWriterWaitingForTheBusyPageNeitherKeepsTheProgramFromQuittingNorWedgesAReload) {
    struct Case {
        const char* what;
        bool reload;
    };
    for (const Case c : {Case{"the program quits", false}, Case{"the page is reloaded", true}}) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string url = database_url(folder.path());
        // A 64 KB budget against an answer of about 2 MB (20000 rows) makes the writer wait almost
        // at once.
        auto budget = std::make_shared<services::AnswerBudget>(64 * 1024);
        auto service = make_sql_service(url, migrations(), {}, budget);
        Db db(*service, url);
        ASSERT_TRUE(db.load().ok);
        auto large = sqltest::send(*service, "select",
                                   {{"db", url},
                                    {"query", "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                              "WHERE i < 20000) SELECT i, printf('%.*c', 100, 'x') AS t FROM n"}});
        ASSERT_TRUE(sqltest::eventually([&] { return budget->writers_waiting() == 1; }));
        if (c.reload) {
            // Ending the page's life must release the waiting writer, so the new page's load and
            // select can run on the same connection.
            service->page_life_ended();
            const Outcome loaded = db.load();
            ASSERT_TRUE(loaded.ok) << loaded.error;
            EXPECT_EQ(db.ok_select("SELECT 2 AS two"), Json::parse(R"([{"two":2}])"));
            // The old page's answer is dropped as a failure, not delivered to the new page.
            EXPECT_FALSE(large->wait().ok);
        } else {
            // close_all(true) must not wait for the blocked writer. Otherwise the program could
            // not quit.
            service->close_all(true);
        }
        // In both paths, no writer is left waiting.
        EXPECT_EQ(budget->writers_waiting(), 0u);
    }
}

TEST_F(SqlService, FunctionsAndPragmasThePageUsesStillWork) {
    db_.ok_execute("INSERT INTO t (v) VALUES ($1), ($2)", {"a", 2});
    // Ordinary functions still work under the authorizer, including JSON, date and aggregate
    // functions.
    EXPECT_EQ(db_.ok_select("SELECT count(*) AS n, coalesce(NULL, 1) AS c, typeof(max(rowid)) AS m, "
                            "json_extract('{\"a\":3}', '$.a') AS j, strftime('%Y', 0, 'unixepoch') AS y, "
                            "group_concat(v, ',') AS g FROM t"),
              Json::parse(R"([{"n":2,"c":1,"m":"integer","j":3,"y":"1970","g":"a,2"}])"));
    // Foreign keys are on when the connection is loaded, and journal mode reads "wal" even though
    // setting it is refused (see RefusesOtherFilesAndBadInput).
    EXPECT_EQ(db_.ok_select("PRAGMA foreign_keys"), Json::parse(R"([{"foreign_keys":1}])"));
    EXPECT_EQ(db_.ok_select("PRAGMA journal_mode"), Json::parse(R"([{"journal_mode":"wal"}])"));
    db_.ok_execute("PRAGMA foreign_keys = OFF");
    db_.ok_execute("PRAGMA foreign_keys = ON");
    EXPECT_EQ(db_.ok_select("SELECT count(*) AS n FROM pragma_table_info('t')"), Json::parse(R"([{"n":1}])"));
    EXPECT_EQ(db_.ok_select("PRAGMA integrity_check"), Json::parse(R"([{"integrity_check":"ok"}])"));
}

TEST_F(SqlService, BatchRunsAsOneTransactionAndRollsBackWhole) {
    auto done = sqltest::call(*service_, "execute_batch",
                              {{"db", url_},
                               {"statements",
                                {{{"query", "INSERT INTO t (v) VALUES ($1)"}, {"values", {"first"}}},
                                 {{"query", "UPDATE t SET v = v || '!'"}},
                                 {{"query", "INSERT INTO t (v) VALUES ($1), ($2)"}, {"values", {3, 4}}}}}});
    ASSERT_TRUE(done.ok) << done.error;
    // One entry per statement. "first" gets id 1. The update changes that one row and leaves the
    // last id at 1. The two values get ids 2 and 3.
    EXPECT_EQ(done.value, Json::parse(R"([{"rowsAffected":1,"lastInsertId":1},{"rowsAffected":1,"lastInsertId":1},
                                          {"rowsAffected":2,"lastInsertId":3}])"));

    db_.ok_execute("CREATE TABLE u (k INTEGER PRIMARY KEY)");
    // The first insert succeeds, then the duplicate key fails, so 'kept?' must be rolled back with
    // it.
    auto failed = sqltest::call(*service_, "execute_batch",
                                {{"db", url_},
                                 {"statements",
                                  {{{"query", "INSERT INTO t (v) VALUES ('kept?')"}},
                                   {{"query", "INSERT INTO u (k) VALUES (1), (1)"}}}}});
    EXPECT_FALSE(failed.ok);
    EXPECT_NE(failed.error.find("UNIQUE constraint failed: u.k"), std::string::npos) << failed.error;
    // t still holds only the three rows from the first batch.
    EXPECT_EQ(db_.ok_select("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":3}])"));
    EXPECT_EQ(db_.ok_select("SELECT count(*) AS n FROM u"), Json::parse(R"([{"n":0}])"));
    // The connection is out of the transaction: a plain write lands.
    db_.ok_execute("INSERT INTO u (k) VALUES (7)");
    EXPECT_EQ(db_.ok_select("SELECT count(*) AS n FROM u"), Json::parse(R"([{"n":1}])"));
}

TEST_F(SqlService, ANewPageLifeRollsBackTheTransactionAnEarlierPageLeftOpen) {
    db_.ok_execute("BEGIN IMMEDIATE");
    db_.ok_execute("INSERT INTO t (v) VALUES ('from the page that was reloaded')");
    // Within one page life a second load (another repository opening) leaves it alone.
    ASSERT_TRUE(db_.load().ok);
    EXPECT_EQ(db_.ok_select("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":1}])"));
    // The page is reloaded; the new one loads the database afresh.
    service_->page_life_ended();
    const auto loaded = db_.load();
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(db_.ok_select("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":0}])"));
    // Its own writes are no longer inside the old transaction: they last past a close.
    db_.ok_execute("INSERT INTO t (v) VALUES ('new page')");
    // The new row survives close and reload, which shows it was committed on its own, not kept in
    // the old transaction.
    service_->close_all();
    ASSERT_TRUE(db_.load().ok);
    EXPECT_EQ(db_.ok_select("SELECT v FROM t"), Json::parse(R"([{"v":"new page"}])"));
}

TEST_F(SqlService, ANewPageLifeStopsWhatTheEarlierPageLeftRunningThenRollsBackItsTransaction) {
    // Whatever happens below, the endless statements end with the test.
    struct Quit {
        services::SqlService& service;
        // Runs on every way out of the test, ASSERT failures included, and interrupts the endless
        // statements so the service can be torn down.
        ~Quit() { service.close_all(true); }
    } quit{*service_};
    db_.ok_execute("BEGIN IMMEDIATE");
    db_.ok_execute("INSERT INTO t (v) VALUES ('from the page that was reloaded')");
    const std::string endless =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) AS n FROM c";
    auto running = sqltest::send(*service_, "select", {{"db", url_}, {"query", endless}});
    // Queued behind the running statement, so it has not started when the page's life ends.
    auto queued = sqltest::send(*service_, "execute", {{"db", url_}, {"query", endless}});

    service_->page_life_ended();
    const auto loaded = db_.load();
    ASSERT_TRUE(loaded.ok) << loaded.error;
    // Both the running statement and the queued one end with an interrupt error instead of running
    // on.
    EXPECT_NE(running->wait().error.find("interrupt"), std::string::npos);
    EXPECT_NE(queued->wait().error.find("interrupt"), std::string::npos);
    // The old page's transaction is rolled back, even though a statement was running inside it.
    EXPECT_EQ(db_.ok_select("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":0}])"));
    // The new page's statements run to their end.
    EXPECT_EQ(db_.ok_select("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                            "SELECT count(*) AS n FROM n"),
              Json::parse(R"([{"n":100000}])"));
}

TEST_F(SqlService, QuittingInterruptsAnEndlessStatement) {
    auto endless = sqltest::send(*service_, "select",
                                 {{"db", url_},
                                  {"query", "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                                            "SELECT count(*) FROM c"}});
    auto queued = sqltest::send(*service_, "select",
                                {{"db", url_},
                                 {"query", "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                                           "SELECT max(x) FROM c"}});
    // Gives the first endless statement time to start running on the connection's thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto started = std::chrono::steady_clock::now();
    service_->close_all(true);
    // Without the interrupt the close would wait for ever; ten seconds tells that apart on a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_NE(endless->wait().error.find("interrupt"), std::string::npos);
    // The second statement never got to run, and it is answered with a failure instead of being
    // left hanging.
    EXPECT_FALSE(queued->wait().ok);
}

}  // namespace

// A statement the page sends again is kept prepared on its connection. Whatever happened in
// between (a failure, other values, a change of the schema), it must answer and refuse exactly
// as a statement prepared afresh: each select below is sent as it stands, which finds the kept
// statement, and with a comment of its own after it, which is prepared afresh.
TEST_F(SqlService, KeptStatementsAnswerAndRefuseAsStatementsPreparedAfresh) {
    // One request in a sequence. Its command, text and values are sent as given, and the outcome
    // is compared with `rows` and `error`.
    struct Step {
        const char* command;
        std::string query;
        Json values;
        Json rows;          // a select's rows or what an execute reports as rows affected; null: refused
        std::string error;  // part of the refusal
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // The overflow happens while stepping, not while preparing, so the same kept statement fails
    // or succeeds depending only on $1.
    const std::string overflow_when_asked = "SELECT CASE WHEN $1 THEN abs(-9223372036854775807 - 1) ELSE 'fine' END AS v";
    // The cases share one database and run in order. The third case adds column w to t, and the
    // fourth relies on it, expecting {"v":"x","w":5} at its start. Dropping the view and making it
    // again with sqlite_source_id() must get a fresh authorizer decision, not reuse the one for
    // the old view.
    const std::vector<Case> cases = {
        {"a failure while stepping leaves it usable",
         {{"select", overflow_when_asked, {1}, nullptr, "integer overflow"},
          {"select", overflow_when_asked, {0}, Json::parse(R"([{"v":"fine"}])"), ""},
          {"select", overflow_when_asked, {1}, nullptr, "integer overflow"},
          {"execute", "CREATE TABLE u (k INTEGER PRIMARY KEY)", Json::array(), 0, ""},
          {"execute", "INSERT INTO u (k) VALUES ($1)", {1}, 1, ""},
          {"execute", "INSERT INTO u (k) VALUES ($1)", {1}, nullptr, "UNIQUE constraint failed: u.k"},
          {"execute", "INSERT INTO u (k) VALUES ($1)", {2}, 1, ""},
          {"select", "SELECT k FROM u ORDER BY k", Json::array(), Json::parse(R"([{"k":1},{"k":2}])"), ""}}},
        {"the values of one call never reach the next",
         {{"select", "SELECT $1 AS a, $2 AS b", {1, "secret"}, Json::parse(R"([{"a":1,"b":"secret"}])"), ""},
          {"select", "SELECT $1 AS a, $2 AS b", {2}, nullptr, "placeholder $2 has no value (1 given)"},
          {"select", "SELECT $1 AS a, $2 AS b", {3, nullptr}, Json::parse(R"([{"a":3,"b":null}])"), ""}}},
        {"a column added in between",
         {{"execute", "INSERT INTO t (v) VALUES ($1)", {"x"}, 1, ""},
          {"select", "SELECT * FROM t", Json::array(), Json::parse(R"([{"v":"x"}])"), ""},
          {"execute", "ALTER TABLE t ADD COLUMN w DEFAULT 5", Json::array(), 0, ""},
          {"select", "SELECT * FROM t", Json::array(), Json::parse(R"([{"v":"x","w":5}])"), ""}}},
        {"a table dropped and made again in between",
         {{"select", "SELECT * FROM t", Json::array(), Json::parse(R"([{"v":"x","w":5}])"), ""},
          {"execute", "DROP TABLE t", Json::array(), 0, ""},
          {"select", "SELECT * FROM t", Json::array(), nullptr, "no such table: t"},
          {"execute", "CREATE TABLE t (other)", Json::array(), 0, ""},
          {"select", "SELECT * FROM t", Json::array(), Json::array(), ""}}},
        // What the authorizer allowed against the old view must be decided again for the new one.
        {"a view made again with a function the page may not call",
         {{"execute", "CREATE VIEW shown AS SELECT 1 AS x", Json::array(), 0, ""},
          {"select", "SELECT x FROM shown", Json::array(), Json::parse(R"([{"x":1}])"), ""},
          {"select", "SELECT x FROM shown", Json::array(), Json::parse(R"([{"x":1}])"), ""},
          {"execute", "DROP VIEW shown", Json::array(), 0, ""},
          {"execute", "CREATE VIEW shown AS SELECT sqlite_source_id() AS x", Json::array(),
           0, ""},
          {"select", "SELECT x FROM shown", Json::array(), nullptr, "not authorized"}}},
        // Inside a batch no statement may end the transaction; outside it the same text may.
        {"the same text under the rules of a batch",
         {{"execute", "SAVEPOINT s", Json::array(), 0, ""},
          {"execute", "RELEASE s", Json::array(), 0, ""},
          {"execute_batch", "RELEASE s", Json::array(), nullptr, "not authorized"},
          {"execute", "SAVEPOINT s", Json::array(), 0, ""},
          {"execute", "RELEASE s", Json::array(), 0, ""}}},
    };
    // Numbers the afresh texts so each one is new. None of them can ever match a kept statement.
    int fresh = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.query + " " + step.values.dump());
            const bool batch = std::string(step.command) == "execute_batch";
            // A batch step sends its text as the only statement of a one-statement batch. The
            // other commands send query and values directly.
            Outcome outcome =
                batch ? sqltest::call(*service_, "execute_batch",
                                      {{"db", url_}, {"statements", {{{"query", step.query}, {"values", step.values}}}}})
                      : sqltest::call(*service_, step.command,
                                      {{"db", url_}, {"query", step.query}, {"values", step.values}});
            if (step.rows.is_null()) {
                EXPECT_FALSE(outcome.ok);
                EXPECT_NE(outcome.error.find(step.error), std::string::npos) << outcome.error;
            } else {
                ASSERT_TRUE(outcome.ok) << outcome.error;
                // Execute answers [rows affected, last insert id], and only its first element is
                // compared. Selects and batches are compared whole.
                EXPECT_EQ(std::string(step.command) == "execute" ? outcome.value.at(0) : outcome.value, step.rows);
            }
            // Only selects are repeated afresh. Repeating a write would change the database and
            // break the later steps.
            if (std::string(step.command) != "select") continue;
            // The trailing comment changes the text, so no kept statement matches, but SQLite
            // ignores the comment, so the answer must be identical.
            const std::string afresh = step.query + " -- afresh " + std::to_string(++fresh);
            const Outcome other = db_.select(afresh, step.values);
            // ok, error text and value must all match exactly, so a kept statement that answers in
            // any other way fails here.
            EXPECT_EQ(other.ok, outcome.ok) << other.error;
            EXPECT_EQ(other.error, outcome.error);
            EXPECT_EQ(other.value, outcome.value);
        }
    }
}

// The quick path runs under rules of its own (no transactions, no printf): a statement kept
// from the connection's thread must not run there, nor one kept from there on the thread.
TEST_F(SqlService, AStatementKeptUnderOneSetOfRulesIsNeverRunUnderAnother) {
    struct Case {
        std::string query;
        Json rows;
    };
    // Both call printf-style formatting, which the quick path does not allow, so every round must
    // be answered on the connection's thread.
    const std::vector<Case> cases = {
        {"SELECT printf('%d', 7) AS x", Json::parse(R"([{"x":"7"}])")},
        {"SELECT format('%s!', 'a') AS x", Json::parse(R"([{"x":"a!"}])")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // Three rounds: the first prepares the statement and the later ones find it kept. No round
        // may be answered on the quick path.
        for (int round = 0; round < 3; ++round) {
            service_->wait_until_idle();
            auto answer = sqltest::send(*service_, "select", {{"db", url_}, {"query", c.query}, {"values", Json::array()}});
            const Outcome outcome = answer->wait();
            ASSERT_TRUE(outcome.ok) << outcome.error;
            EXPECT_EQ(outcome.value, c.rows);
            EXPECT_NE(answer->answered_on(), std::this_thread::get_id()) << "round " << round;
        }
    }
    // A short read kept by the quick path answers there again, and on the thread when a
    // transaction is open.
    db_.ok_execute("INSERT INTO t (v) VALUES (1)");
    // Outside, inside, then outside again. The kept short read must give the same count whichever
    // path answers it, and reuse must not change that path's rules.
    for (const bool inside : {false, true, false}) {
        SCOPED_TRACE(inside ? "inside a transaction" : "outside");
        // An open transaction sends the read to the connection's thread, which must answer
        // correctly with the statement kept from the quick path.
        if (inside) db_.ok_execute("BEGIN IMMEDIATE");
        service_->wait_until_idle();
        auto answer = sqltest::send(*service_, "select", {{"db", url_}, {"query", "SELECT count(*) AS n FROM t"}});
        EXPECT_EQ(answer->wait().value, Json::parse(R"([{"n":1}])"));
        if (inside) db_.ok_execute("COMMIT");
    }
}

TEST_F(SqlService, AKeptStatementStoppedMidwayRunsAgainFromItsStart) {
    struct Quit {
        services::SqlService& service;
        // Interrupts anything still running on every way out of the test, so teardown never waits
        // on an endless count.
        ~Quit() { service.close_all(true); }
    } quit{*service_};
    // A count up to $1. A small $1 is short enough for the quick path, and a large one goes to the
    // thread.
    const std::string counting =
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < $1) SELECT count(*) AS n FROM c";
    // Two rounds: in the second, the statement being stopped is one already kept from the first
    // round.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Stopped by the quick path's budget, then by the end of the page's life on the thread.
        auto endless = sqltest::send(*service_, "select", {{"db", url_}, {"query", counting}, {"values", {1e15}}});
        service_->page_life_ended();
        const Outcome stopped = endless->wait();
        EXPECT_FALSE(stopped.ok);
        EXPECT_NE(stopped.error.find("interrupt"), std::string::npos) << stopped.error;
        ASSERT_TRUE(db_.load().ok);
        // The same text on the quick path and on the thread.
        EXPECT_EQ(db_.ok_select(counting, {10}), Json::parse(R"([{"n":10}])"));
        EXPECT_EQ(db_.ok_select(counting, {100000}), Json::parse(R"([{"n":100000}])"));
    }
}

TEST_F(SqlService, ClosingFinalizesTheKeptStatements) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Adds one row per round, so the count after round r is r + 1 and shows the data survived
        // the earlier close.
        db_.ok_execute("INSERT INTO t (v) VALUES ($1)", {round});
        // The second select of the same text is answered by the kept statement.
        for (int i = 0; i < 2; ++i) EXPECT_EQ(db_.ok_select("SELECT count(*) AS n FROM t")[0]["n"], round + 1);
        // Closing must finalize that statement. The check on the next line shows the connection
        // really closed.
        EXPECT_EQ(sqltest::call(*service_, "close", {{"db", url_}}).value, true);
        // Closed for real: the last connection's close folds the log into the file and removes it.
        EXPECT_FALSE(exists(folder_.file("quillharbor.db-wal")));
        ASSERT_TRUE(db_.load().ok);
    }
}
