#pragma once
// Values between the page's JSON and SQLite: binding "$N" placeholders, rows as JSON objects,
// running a text of several statements, and SQLite's errors as the page's texts.
#include <cstdint>
#include <optional>
#include <string>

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

struct ExecResult {
    std::int64_t rows_affected = 0;
    Json rows = Json::array();
};

// Runs every statement of `query` in turn, as SQLite's own prepare-next loop does; statements
// before a failing one keep their effect. Rows of every statement are collected when asked.
std::optional<std::string> run_statements(sqlite3* db, const std::string& query, const Json& values, bool collect,
                                          ExecResult& result);

// One fixed statement of the core's own, without values.
std::optional<std::string> exec(sqlite3* db, const char* sql);

// The current row of a statement as the page receives it: keys in column order, INTEGER as
// a 64-bit integer, TEXT with ill-formed UTF-8 replaced, BLOB as an array of bytes.
Json row_object(sqlite3_stmt* stmt);

}  // namespace quillharbor::services
