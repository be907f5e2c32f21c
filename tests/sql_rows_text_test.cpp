// The rows' JSON text must be exactly what the rows' JSON tree printed before it: the page
// parses both the same way, and stored exports compare them byte for byte.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/sql_values.h"

namespace {

using quillharbor::services::ExecResult;
using quillharbor::services::Json;
using quillharbor::services::RowWriter;
using quillharbor::services::Statement;

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

class RowsText : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
    void TearDown() override { sqlite3_close(db_); }

    // Every row of `sql` (with `text` bound to $1 as raw bytes) written both ways.
    void expect_same(const std::string& sql, const std::string& text = {}) {
        SCOPED_TRACE(sql);
        Statement stmt;
        ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt.handle, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        if (sqlite3_bind_parameter_count(stmt.handle) > 0) {
            sqlite3_bind_text(stmt.handle, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        }
        const RowWriter writer(stmt.handle);
        int rows = 0;
        while (sqlite3_step(stmt.handle) == SQLITE_ROW) {
            std::string written;
            writer.append(stmt.handle, written);
            EXPECT_EQ(written, dump(quillharbor::services::row_object(stmt.handle)));
            EXPECT_FALSE(Json::parse(written, nullptr, false).is_discarded()) << written;
            // The same row as columns and values, put together again as the page does.
            std::string values;
            writer.append_values(stmt.handle, values);
            const Json columns = Json::parse(writer.columns());
            const Json parsed = Json::parse(values);
            Json again = Json::object();
            for (std::size_t k = 0; k < columns.size(); ++k) again[columns[k].get<std::string>()] = parsed.at(k);
            EXPECT_EQ(dump(again), written);
            ++rows;
        }
        EXPECT_GT(rows, 0);
    }

    sqlite3* db_ = nullptr;
};

TEST_F(RowsText, ValuesOfEveryKindReadTheSame) {
    const std::vector<std::string> cases = {
        "SELECT NULL AS v",
        "SELECT 9223372036854775807 AS max, -9223372036854775808 AS min, 0 AS zero, -1 AS minus",
        "SELECT 0.5 AS a, 1.0 AS b, 0.1 AS c, -2.5e-7 AS d, 1e300 AS e, 123456789012345680000.0 AS f",
        "SELECT 9e999 AS inf, -9e999 AS neg_inf",
        "SELECT '' AS empty, 'say \"hi\" \\ there' AS quotes, '中文 ✓ 😀' AS wide",
        "SELECT x'' AS none, x'00ff7f80' AS bytes",
        "SELECT 1 AS \"a\"\"b\", 2 AS \"back\\slash\", 3 AS \"名\", 4 AS \"\"",
        "SELECT 1 AS a, 2 AS b, 3 AS a, 4 AS b",  // a name used twice: first place, last value
        "SELECT value AS v FROM json_each('[1, 2.5, \"x\", null]')",
    };
    for (const auto& sql : cases) expect_same(sql);
}

TEST_F(RowsText, TextNeedingEscapesOrRepairReadsTheSame) {
    const std::vector<std::string> texts = {
        std::string("\x01\x1f\x7f\b\f\n\r\t", 8),
        std::string("nul\0inside", 10),
        "\xff lone byte",
        "cut \xe4\xb8",            // a sequence that ends too early
        "\xed\xa0\x80 surrogate",  // encodes a surrogate
        "\xc0\xaf overlong",
        "\xf4\x90\x80\x80 above U+10FFFF",
        // Past long runs of ASCII, on and off the eight-byte steps the check takes them in.
        "eight ok\xff",
        "seven o\xff and more than eight after it",
        "0123456789abcdef\xe4\xb8",
        "a run of ASCII, then 中文, then another long run of ASCII \xc0\xaf and the end",
    };
    for (const auto& text : texts) {
        expect_same("SELECT $1 AS v, length($1) AS n", text);
        if (text.find('\0') == std::string::npos) expect_same("SELECT 1 AS \"" + text + "\"");
    }
}

TEST_F(RowsText, StatementsOfSeveralRowsFormOneArray) {
    ExecResult result;
    const auto failure = quillharbor::services::run_statements(
        db_, "CREATE TABLE t (a, b); INSERT INTO t VALUES (1, 'x'), (2, NULL); SELECT * FROM t; SELECT 3 AS c",
        Json::array(), true, result);
    ASSERT_FALSE(failure) << *failure;
    EXPECT_EQ(quillharbor::services::finish_rows(result), R"([{"a":1,"b":"x"},{"a":2,"b":null},{"c":3}])");

    ExecResult empty;
    ASSERT_FALSE(quillharbor::services::run_statements(db_, "SELECT * FROM t WHERE a > 5", Json::array(), true, empty));
    EXPECT_EQ(quillharbor::services::finish_rows(empty), "[]");

    // As tables: one for each statement that gave rows, none for the others.
    ExecResult tables;
    tables.as_tables = true;
    ASSERT_FALSE(quillharbor::services::run_statements(
        db_, "SELECT * FROM t; SELECT 1 AS x WHERE 0; UPDATE t SET a = a; SELECT 3 AS c, 4 AS c", Json::array(),
        true, tables));
    EXPECT_EQ(quillharbor::services::finish_rows(tables),
              R"([{"columns":["a","b"],"rows":[[1,"x"],[2,null]]},{"columns":["c"],"rows":[[4]]}])");
    ExecResult no_tables;
    no_tables.as_tables = true;
    ASSERT_FALSE(quillharbor::services::run_statements(db_, "SELECT * FROM t WHERE a > 5", Json::array(), true, no_tables));
    EXPECT_EQ(quillharbor::services::finish_rows(no_tables), "[]");
}

}  // namespace
