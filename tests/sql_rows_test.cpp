// execute_rows: one statement run for many value rows, as a restore writes its tables. What it
// refuses, its bounds, and that the rows land together or not at all, inside a transaction of
// the page's or one of its own.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database.h"
#include "services/sql.h"
#include "sql_test_support.h"

using namespace quillharbor;
using services::make_sql_service;
using sqltest::Db;
using sqltest::Json;
using sqltest::Outcome;
using sqltest::TempFolder;

namespace {

class SqlRows : public ::testing::Test {
protected:
    void SetUp() override {
        const auto loaded = db_.load();
        ASSERT_TRUE(loaded.ok) << loaded.error;
        db_.ok_execute("CREATE TABLE t (k INTEGER PRIMARY KEY, v)");
        db_.ok_execute("CREATE TABLE parent (id TEXT PRIMARY KEY)");
        db_.ok_execute("CREATE TABLE child (id TEXT PRIMARY KEY, parent_id TEXT REFERENCES parent (id))");
    }

    Outcome rows(const std::string& query, Json value_rows) {
        return sqltest::call(*service_, "execute_rows", {{"db", url_}, {"query", query}, {"rows", std::move(value_rows)}});
    }

    Json table() { return db_.ok_select("SELECT k, v FROM t ORDER BY k"); }

    TempFolder folder_;
    std::string url_ = database_url(folder_.path());
    std::shared_ptr<services::SqlService> service_ = make_sql_service(url_, migrations());
    Db db_{*service_, url_};
};

// n rows of `width` nulls each.
Json null_rows(std::size_t n, std::size_t width) {
    Json row = Json::array();
    for (std::size_t i = 0; i < width; ++i) row.push_back(nullptr);
    return Json(std::vector<Json>(n, row));
}

TEST_F(SqlRows, EachRowRunsTheStatementWithItsValuesByNumber) {
    // $2 before $1, and $1 used twice: each row brings as many values as the highest number.
    const auto done = rows("INSERT INTO t (v, k) VALUES ($2 || '/' || $1, $1)",
                           {{1, "a"}, {2, "栖"}, {3, nullptr}, {4, true}, {5, 1.5}});
    ASSERT_TRUE(done.ok) << done.error;
    EXPECT_EQ(done.value, Json::parse("[5,5]"));
    EXPECT_EQ(table(), Json::parse(R"([{"k":1,"v":"a/1"},{"k":2,"v":"栖/2"},{"k":3,"v":null},{"k":4,"v":"1/4"},
                                       {"k":5,"v":"1.5/5"}])"));
    // Values keep their types as execute binds them.
    db_.ok_execute("DELETE FROM t");
    ASSERT_TRUE(rows("INSERT INTO t (k, v) VALUES ($1, $2)", {{1, 1700000000000}, {2, "x"}, {3, nullptr}}).ok);
    EXPECT_EQ(db_.ok_select("SELECT typeof(v) AS type FROM t ORDER BY k"),
              Json::parse(R"([{"type":"integer"},{"type":"text"},{"type":"null"}])"));
    // An UPDATE per row counts the rows it changed; no rows is no work.
    const auto updated = rows("UPDATE t SET v = $2 WHERE k >= $1", {{2, "late"}, {9, "none"}});
    ASSERT_TRUE(updated.ok) << updated.error;
    EXPECT_EQ(updated.value[0], 2);
    EXPECT_TRUE(rows("INSERT INTO t (k) VALUES ($1)", Json::array()).ok);
}

TEST_F(SqlRows, RefusesBeforeAnyRowRuns) {
    struct Case {
        std::string what;
        Json args;
        std::string message;
    };
    const std::string insert = "INSERT INTO t (k, v) VALUES ($1, $2)";
    auto args = [&](const std::string& query, Json value_rows) {
        return Json{{"db", url_}, {"query", query}, {"rows", std::move(value_rows)}};
    };
    const std::vector<Case> cases = {
        {"a row with a value too few", args(insert, Json::parse(R"([[1,"a"],[2,"b"],[3]])")),
         "invalid args `rows[2]` for command `execute_rows`: 1 values, but the statement takes 2"},
        {"a row with a value too many", args(insert, Json::parse(R"([[1,"a","extra"]])")),
         "invalid args `rows[0]` for command `execute_rows`: 3 values, but the statement takes 2"},
        {"a row that is not a sequence", args(insert, Json::parse(R"([[1,"a"],{"k":2}])")),
         "invalid args `rows[1]` for command `execute_rows`: invalid type: map"},
        {"no rows at all", Json{{"db", url_}, {"query", insert}}, "invalid args `rows` for command `execute_rows`"},
        {"more rows than one call carries", args("INSERT INTO t (k) VALUES (NULL)", null_rows(services::kMaxRowsPerCall + 1, 0)),
         "invalid args `rows` for command `execute_rows`: 50001 rows, at most 50000 in one call"},
        {"more values than one call carries", args("INSERT INTO t (k) VALUES (NULL)", null_rows(20'001, 50)),
         "invalid args `rows` for command `execute_rows`: 1000050 values, at most 1000000 in one call"},
        {"two statements", args("INSERT INTO t (k, v) VALUES ($1, $2); DELETE FROM t", Json::parse(R"([[1,"a"]])")),
         "execute_rows runs one statement; the text holds more"},
        {"no statement", args("  -- nothing\n", Json::parse("[[]]")), "execute_rows needs one statement; the text holds none"},
        {"a function the authorizer refuses", args("INSERT INTO t (k, v) VALUES ($1, load_extension($2))", Json::parse(R"([[1,"x"]])")),
         "not authorized"},
        {"a pragma the authorizer refuses", args("PRAGMA writable_schema = 1", Json::parse("[[]]")), "not authorized"},
        {"a transaction's end among the rows", args("COMMIT", Json::parse("[[]]")), "not authorized"},
        {"a savepoint among the rows", args("RELEASE anything", Json::parse("[[]]")), "not authorized"},
        {"another file", args("ATTACH DATABASE $1 AS other", Json::parse(R"([["/tmp/other.db"]])")), "not authorized"},
        {"a placeholder that is not numbered", args("INSERT INTO t (k, v) VALUES (?, $1)", Json::parse("[[1]]")),
         "unsupported placeholder ?"},
        {"a NUL byte", args(std::string("INSERT INTO t (k) VALUES ($1)\0x", 32), Json::parse("[[1]]")),
         "the statement text contains a NUL byte"},
        {"a database not loaded", Json{{"db", "sqlite:/elsewhere.db"}, {"query", insert}, {"rows", Json::parse(R"([[1,"a"]])")}},
         "database sqlite:/elsewhere.db is not loaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto outcome = sqltest::call(*service_, "execute_rows", c.args);
        EXPECT_FALSE(outcome.ok);
        EXPECT_NE(outcome.error.find(c.message), std::string::npos) << outcome.error;
        EXPECT_EQ(table(), Json::array());
    }
    // The refusals leave the connection as it was: the next rows land.
    ASSERT_TRUE(rows(insert, Json::parse(R"([[1,"a"]])")).ok);
    EXPECT_EQ(table(), Json::parse(R"([{"k":1,"v":"a"}])"));
}

TEST_F(SqlRows, AFailingRowTakesEveryRowOfTheCallBack) {
    const std::string insert = "INSERT INTO t (k, v) VALUES ($1, $2)";
    const Json failing = {{10, "a"}, {11, "b"}, {10, "again"}, {12, "never"}};

    // On its own, the call is its own transaction, and the connection is out of it afterwards.
    const auto alone = rows(insert, failing);
    EXPECT_FALSE(alone.ok);
    EXPECT_NE(alone.error.find("UNIQUE constraint failed: t.k"), std::string::npos) << alone.error;
    EXPECT_EQ(table(), Json::array());
    db_.ok_execute("INSERT INTO t (k, v) VALUES (1, 'plain')");
    EXPECT_EQ(table(), Json::parse(R"([{"k":1,"v":"plain"}])"));
    db_.ok_execute("DELETE FROM t");

    // Inside the page's transaction only the call's rows go; the transaction stays the page's
    // to end, and its ending decides for everything written in it.
    for (const char* end : {"COMMIT", "ROLLBACK"}) {
        SCOPED_TRACE(end);
        db_.ok_execute("DELETE FROM t");
        db_.ok_execute("BEGIN IMMEDIATE");
        db_.ok_execute("INSERT INTO t (k, v) VALUES (1, 'before')");
        EXPECT_FALSE(rows(insert, failing).ok);
        EXPECT_EQ(table(), Json::parse(R"([{"k":1,"v":"before"}])"));
        ASSERT_TRUE(rows(insert, {{2, "after"}, {3, "after"}}).ok);
        db_.ok_execute(end);
        EXPECT_EQ(table(), std::string(end) == "COMMIT"
                               ? Json::parse(R"([{"k":1,"v":"before"},{"k":2,"v":"after"},{"k":3,"v":"after"}])")
                               : Json::array());
    }
}

TEST_F(SqlRows, ForeignKeysDeferredByTheTransactionAreCheckedAtItsEnd) {
    // A child stored before its parent, as a backup may hold them.
    db_.ok_execute("BEGIN IMMEDIATE");
    db_.ok_execute("PRAGMA defer_foreign_keys = ON");
    ASSERT_TRUE(rows("INSERT INTO child (id, parent_id) VALUES ($1, $2)", Json::parse(R"([["c","p"]])")).ok);
    ASSERT_TRUE(rows("INSERT INTO parent (id) VALUES ($1)", Json::parse(R"([["p"]])")).ok);
    db_.ok_execute("COMMIT");
    EXPECT_EQ(db_.ok_select("SELECT count(*) AS n FROM child"), Json::parse(R"([{"n":1}])"));

    // On its own, a call whose rows break a foreign key fails whole at its commit.
    const auto orphan = rows("INSERT INTO child (id, parent_id) VALUES ($1, $2)", Json::parse(R"([["d","p"],["e","missing"]])"));
    EXPECT_FALSE(orphan.ok);
    EXPECT_NE(orphan.error.find("FOREIGN KEY constraint failed"), std::string::npos) << orphan.error;
    EXPECT_EQ(db_.ok_select("SELECT count(*) AS n FROM child"), Json::parse(R"([{"n":1}])"));
}

}  // namespace
