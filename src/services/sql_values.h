#pragma once
// Values between the page's JSON and SQLite: binding "$N" placeholders, rows as JSON objects,
// running a text of several statements, and SQLite's errors as the page's texts.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/service.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quillharbor::services {

// A prepared statement, finalized when it goes.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();
};

// "database error: {message} (code {extended code})".
std::string database_error(sqlite3* db);

// Binds "$N" to the N-th value (counted from 1). SQLite gives every distinct name one slot,
// so a placeholder used twice is bound once. Nullopt on success, else the refusal.
std::optional<std::string> bind_values(sqlite3_stmt* stmt, const Json& values);

// The value number of each slot of a prepared statement, read once for a statement run with
// many value rows.
struct Placeholders {
    std::vector<std::size_t> numbers;  // "$N" of slot k + 1 at [k]
    std::vector<std::string> names;    // as written, for the refusals
    std::size_t highest = 0;           // the largest N: the values a row must bring
};

// Nullopt on success, else the refusal of the first name that is not "$N".
std::optional<std::string> read_placeholders(sqlite3_stmt* stmt, Placeholders& out);

// Binds one row of values to the slots read before.
std::optional<std::string> bind_row(sqlite3_stmt* stmt, const Placeholders& placeholders, const Json& values);

// Writes a statement's rows straight to JSON text, the same text the rows' JSON tree would
// print: keys in column order (a name used twice keeps its first place and its last value),
// INTEGER as a 64-bit integer, REAL as the shortest text that reads back the same, TEXT with
// ill-formed UTF-8 replaced, BLOB as an array of bytes. Column names are escaped once.
class RowWriter {
public:
    explicit RowWriter(sqlite3_stmt* stmt);
    // Appends the statement's current row as one JSON object.
    void append(sqlite3_stmt* stmt, std::string& out) const;
    // The same row as an array of the values alone, in the order of `columns()`: the page
    // puts the names back, and the text is about half as long.
    void append_values(sqlite3_stmt* stmt, std::string& out) const;
    // The keys of the row's object, as a JSON array.
    const std::string& columns() const { return columns_; }

private:
    void append_value(sqlite3_stmt* stmt, int column, std::string& out) const;

    struct Field {
        std::string key;  // the escaped name with its quotes and the colon
        int column;
    };
    std::vector<Field> fields_;
    std::string columns_;
};

// Appends `text` as a JSON string (quotes included), ill-formed UTF-8 replaced.
void append_json_string(std::string& out, std::string_view text);

struct ExecResult {
    std::int64_t rows_affected = 0;
    std::string rows = "[";  // the collected rows as JSON text, closed by finish_rows
    bool any_row = false;
    // Rows as tables, one for each statement that gave rows: [{"columns": [...], "rows":
    // [[...], ...]}, ...], the values of each row in the order of its table's columns.
    bool as_tables = false;
    // When set, handed the collected text each time it reaches `spill_bytes`; it takes what it
    // wants out of it (the rows then go on after what is left).
    std::function<void(std::string& rows)> spill;
    std::size_t spill_bytes = 0;
    // When set, the run stops once the collected text is longer, and says so in `cut_short`.
    std::size_t stop_after_bytes = 0;
    bool cut_short = false;
};

// The current row of a statement as a JSON tree, in the form RowWriter writes as text.
Json row_object(sqlite3_stmt* stmt);

// The collected rows as a complete JSON array.
std::string finish_rows(ExecResult& result);

class StatementCache;

// Where a run keeps its statement: a text of one statement is taken from `cache` when it is
// kept there under the authorizer's `rules` (those in force for this run), and is given back
// after the run, also after a failure. A text of several statements is prepared afresh.
struct KeptUnder {
    StatementCache* cache = nullptr;
    unsigned rules = 0;
};

// Runs every statement of `query` in turn, as SQLite's own prepare-next loop does; statements
// before a failing one keep their effect. Rows of every statement are collected when asked.
// With `stopped_at_write`, a statement that would write is not run: the run stops before it
// and sets the flag (the statements before it only read, so nothing took effect). A run cut
// short by `stop_after_bytes` answers nullopt with `cut_short` set.
std::optional<std::string> run_statements(sqlite3* db, std::string_view query, const Json& values, bool collect,
                                          ExecResult& result, bool* stopped_at_write = nullptr, KeptUnder kept = {});

// One fixed statement of the core's own, without values.
std::optional<std::string> exec(sqlite3* db, const char* sql);

}  // namespace quillharbor::services
