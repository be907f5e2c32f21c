/*
 * Carries values between JSON and SQLite: binding a JSON array to $n placeholders, stepping
 * statements, writing their rows as JSON text, and turning errors into messages. run_statements is
 * the main path. It prepares each statement of a text in turn, reads its placeholders, binds the
 * values and steps it. When given a StatementCache, it keeps the prepared statement of a text that
 * holds only one statement and reuses it later. step_rows writes one object per row, or with
 * as_tables one {columns, rows} table per statement, through a RowWriter built on the first row.
 * Text read from the database is made valid UTF-8 wherever it reaches the output.
 */
#include "services/sql_values.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "services/sql_statement_cache.h"
#include "support/json_string.h"
#include "support/utf8.h"

namespace quillharbor::services {

namespace {

// Values come from the user's records; a stray byte must never make the answer unprintable.
std::string valid_utf8(const char* data, std::size_t size) { return to_valid_utf8(std::string_view(data, size)); }


}  // namespace

// sqlite3_finalize treats a null handle as a no-op, so a Statement whose prepare failed or
// produced nothing can be destroyed as it is.
Statement::~Statement() { sqlite3_finalize(handle); }

// Builds text such as "database error: no such table: t (code 1)". The extended code is used, so
// it can be finer than the primary code. With no connection, the message is out of memory with
// SQLITE_NOMEM.
std::string database_error(sqlite3* db) {
    const char* message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    const int code = db != nullptr ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
    return "database error: " + valid_utf8(message, std::strlen(message)) + " (code " + std::to_string(code) + ")";
}

namespace {

// Past this a number can only name a missing value; stopping keeps the count from overflowing.
constexpr std::size_t kNoSuchValue = std::size_t{1} << 40;

// Maps one JSON value to a SQLite type: null to NULL, booleans to 0 or 1, integers to 64-bit
// integers, floats to doubles and strings to UTF-8 text. Arrays and objects are bound as their
// compact JSON text, with invalid UTF-8 replaced. It returns SQLite's result code.
int bind_one(sqlite3_stmt* stmt, int slot, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return sqlite3_bind_null(stmt, slot);
        case Json::value_t::boolean: return sqlite3_bind_int64(stmt, slot, value.get<bool>() ? 1 : 0);
        case Json::value_t::number_integer: return sqlite3_bind_int64(stmt, slot, value.get<std::int64_t>());
        // For example, 9223372036854775807 is bound as an integer, while 9223372036854775808 is
        // bound as a double.
        case Json::value_t::number_unsigned: {
            const auto number_value = value.get<std::uint64_t>();
            // The page's numbers are doubles; one beyond the 64-bit range stays one.
            return number_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? sqlite3_bind_int64(stmt, slot, static_cast<std::int64_t>(number_value))
                       : sqlite3_bind_double(stmt, slot, static_cast<double>(number_value));
        }
        case Json::value_t::number_float: return sqlite3_bind_double(stmt, slot, value.get<double>());
        case Json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            // SQLITE_TRANSIENT makes SQLite copy the text. This matters at the default case, whose
            // text is a local that dies on return.
            return sqlite3_bind_text64(stmt, slot, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        default: {
            const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
            return sqlite3_bind_text64(stmt, slot, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
    }
}

}  // namespace

// Accepts only placeholders written $ followed by digits. ?, :name, @name and $name are refused
// with a message that names them. An unnamed ? has no name, so it is reported as "?". SQLite gives
// one slot per distinct name, so "SELECT $2, $1, $2" yields two slots numbered [2, 1] and highest
// 2. However, $01 and $1 are different names that both take number 1. $0 passes here and is
// refused by bind_row.
std::optional<std::string> read_placeholders(sqlite3_stmt* stmt, Placeholders& out) {
    const int count = sqlite3_bind_parameter_count(stmt);
    out.numbers.assign(static_cast<std::size_t>(count), 0);
    out.names.assign(static_cast<std::size_t>(count), std::string());
    out.highest = 0;
    for (int slot = 1; slot <= count; ++slot) {
        const char* raw = sqlite3_bind_parameter_name(stmt, slot);
        const std::string_view name = raw != nullptr ? raw : "?";
        const bool numbered = name.size() >= 2 && name.front() == '$' &&
                              std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!numbered) {
            return "unsupported placeholder " + std::string(name) + ": placeholders are written $1, $2, ...";
        }
        std::size_t number = 0;
        // Accumulation stops once the number reaches kNoSuchValue. A very long run of digits
        // therefore ends far past any count of values instead of wrapping round to a small number.
        for (char digit : name.substr(1)) {
            number = number * 10 + static_cast<std::size_t>(digit - '0');
            if (number >= kNoSuchValue) break;
        }
        out.numbers[static_cast<std::size_t>(slot - 1)] = number;
        out.names[static_cast<std::size_t>(slot - 1)] = std::string(name);
        out.highest = std::max(out.highest, number);
    }
    return std::nullopt;
}

// Binds slot k+1 to values[number-1]. $0, or a number past the array, is refused by name; for
// example, $3 with two values gives "placeholder $3 has no value (2 given)". Values that no
// placeholder names are ignored.
std::optional<std::string> bind_row(sqlite3_stmt* stmt, const Placeholders& placeholders, const Json& values) {
    for (std::size_t k = 0; k < placeholders.numbers.size(); ++k) {
        const std::size_t number = placeholders.numbers[k];
        if (number == 0 || number > values.size()) {
            return "placeholder " + placeholders.names[k] + " has no value (" + std::to_string(values.size()) +
                   " given)";
        }
        if (bind_one(stmt, static_cast<int>(k + 1), values[number - 1]) != SQLITE_OK) {
            return database_error(sqlite3_db_handle(stmt));
        }
    }
    return std::nullopt;
}

// Reads the placeholders afresh on each call, unlike the kept path, which reuses those read at
// prepare.
std::optional<std::string> bind_values(sqlite3_stmt* stmt, const Json& values) {
    Placeholders placeholders;
    if (auto refused = read_placeholders(stmt, placeholders)) return refused;
    return bind_row(stmt, placeholders, values);
}

namespace {

// Steps a bound statement to its end, collecting its rows when asked.
std::optional<std::string> step_rows(sqlite3* db, sqlite3_stmt* stmt, bool collect, ExecResult& result) {
    // The connection's total change count before stepping. Comparing it afterwards tells whether
    // this statement changed anything.
    const sqlite3_int64 before = sqlite3_total_changes64(db);
    std::optional<RowWriter> writer;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        // Without collect, the rows are still stepped so that the statement runs to its end.
        if (!collect) continue;
        if (!result.as_tables) {
            // The writer is built on the first row and reused for the statement's later rows, so
            // the column names are read once.
            if (!writer) writer.emplace(stmt);
            if (result.any_row) result.rows.push_back(',');
            result.any_row = true;
            writer->append(stmt, result.rows);
        } else if (!writer) {
            writer.emplace(stmt);
            if (result.any_row) result.rows.push_back(',');
            result.any_row = true;
            result.rows.append("{\"columns\":");
            result.rows.append(writer->columns());
            result.rows.append(",\"rows\":[");
            writer->append_values(stmt, result.rows);
        } else {
            result.rows.push_back(',');
            writer->append_values(stmt, result.rows);
        }
        // Once the text reaches spill_bytes, it is handed to the spill callback while stepping
        // continues.
        if (result.spill && result.rows.size() >= result.spill_bytes) result.spill(result.rows);
        // Past stop_after_bytes the run ends without a failure and marks cut_short. The statement
        // is left mid-step with its last row already written, and the table is left unclosed.
        if (result.stop_after_bytes != 0 && result.rows.size() > result.stop_after_bytes) {
            result.cut_short = true;
            return std::nullopt;
        }
    }
    if (rc != SQLITE_DONE) return database_error(db);
    if (result.as_tables && writer) result.rows.append("]}");
    // sqlite3_changes keeps the count of the last INSERT, UPDATE or DELETE; a statement of
    // another kind changes nothing and must not report that count again.
    if (sqlite3_total_changes64(db) != before) result.rows_affected += sqlite3_changes64(db);
    return std::nullopt;
}

// A statement kept from an earlier run of the same text, under the same rules.
std::optional<std::string> run_kept(sqlite3* db, const StatementCache::Kept& kept, const Json& values, bool collect,
                                    ExecResult& result, bool* stopped_at_write) {
    // The quick path's check: a statement that writes stops the run before anything is bound or
    // stepped.
    if (stopped_at_write != nullptr && !sqlite3_stmt_readonly(kept.statement.handle)) {
        *stopped_at_write = true;
        return std::nullopt;
    }
    if (auto failure = bind_row(kept.statement.handle, kept.placeholders, values)) return failure;
    return step_rows(db, kept.statement.handle, collect, result);
}

}  // namespace

std::optional<std::string> run_statements(sqlite3* db, std::string_view query, const Json& values, bool collect,
                                          ExecResult& result, bool* stopped_at_write, KeptUnder keep) {
    // A prepare given an explicit length stops at the first NUL byte, so text after one would be
    // dropped without notice; the text is refused instead.
    if (query.find('\0') != std::string_view::npos) return std::string("the statement text contains a NUL byte");
    // Only a text within kMaxTextBytes is looked up or kept, matching the bound that give_back
    // applies.
    const bool keepable = keep.cache != nullptr && query.size() <= StatementCache::kMaxTextBytes;
    if (keepable) {
        // Only a text that held a single statement is ever kept, so a hit runs exactly that
        // statement.
        if (auto kept = keep.cache->take(query, keep.rules)) {
            auto failure = run_kept(db, *kept, values, collect, result, stopped_at_write);
            // Also after a failure: reset, it runs again as if prepared afresh.
            keep.cache->give_back(query, keep.rules, std::move(kept));
            return failure;
        }
    }

    const char* tail = query.data();
    const char* end = tail + query.size();
    // The text's first statement, kept once the text turns out to hold no other.
    std::unique_ptr<StatementCache::Kept> first;
    int statements = 0;
    bool stopped = false;
    std::optional<std::string> failure;
    while (tail < end) {
        auto current = std::make_unique<StatementCache::Kept>();
        const char* next = nullptr;
        // The persistent hint is given only to the statement that may be kept, the first of a
        // keepable text.
        const unsigned flags = keepable && statements == 0 ? SQLITE_PREPARE_PERSISTENT : 0;
        if (sqlite3_prepare_v3(db, tail, static_cast<int>(end - tail), flags, &current->statement.handle, &next) !=
            SQLITE_OK) {
            failure = database_error(db);
            break;
        }
        // If next is missing or fails to advance, the rest of the text is treated as consumed so
        // the loop always ends.
        tail = next != nullptr && next > tail ? next : end;
        sqlite3_stmt* stmt = current->statement.handle;
        if (stmt == nullptr) continue;  // only white space or a comment
        ++statements;
        // The read-only statements before this one have already run and left their rows in result;
        // this statement and the rest do not run.
        if (stopped_at_write != nullptr && !sqlite3_stmt_readonly(stmt)) {
            *stopped_at_write = true;
            stopped = true;
            break;
        }
        if ((failure = read_placeholders(stmt, current->placeholders))) break;
        failure = bind_row(stmt, current->placeholders, values);
        if (!failure) failure = step_rows(db, stmt, collect, result);
        // The first statement is moved aside instead of being finalized when current goes out of
        // scope. Every later statement is finalized at the end of its turn.
        if (keepable && statements == 1) {
            // Reset now, as finalizing it would: the statements after it must not find it open.
            sqlite3_reset(stmt);
            first = std::move(current);
        }
        if (failure || result.cut_short) break;
    }
    // Kept only when the whole text held exactly one statement and it was not stopped at a write;
    // a bind or step failure still keeps it, reset. For example, "SELECT 1; SELECT 2" counts two
    // statements, so first is finalized on return.
    if (first && statements == 1 && tail >= end && !stopped) keep.cache->give_back(query, keep.rules, std::move(first));
    return failure;
}

// sqlite3_exec's own message is freed unused; database_error reads the error text and extended
// code from the connection.
std::optional<std::string> exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return std::nullopt;
    sqlite3_free(message);
    return database_error(db);
}

// Valid text is escaped as it stands; invalid text has its bad bytes replaced before escaping.
void append_json_string(std::string& out, std::string_view text) {
    if (!is_valid_utf8(text)) {
        append_json_string_literal(out, to_valid_utf8(text));
        return;
    }
    append_json_string_literal(out, text);
}

// A column name seen twice is placed once, at its first position, but takes the value of its last
// column, as row_object's repeated assignment does. For example, "SELECT 1 AS a, 2 AS b, 3 AS a"
// gives columns ["a","b"] and rows {"a":3,"b":2}. Each field's key is the quoted name followed by
// ':', ready for object rows.
RowWriter::RowWriter(sqlite3_stmt* stmt) {
    const int columns = sqlite3_column_count(stmt);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) {
        const char* raw = sqlite3_column_name(stmt, i);
        names.push_back(raw != nullptr ? valid_utf8(raw, std::strlen(raw)) : std::string());
    }
    for (int i = 0; i < columns; ++i) {
        if (std::find(names.begin(), names.begin() + i, names[static_cast<std::size_t>(i)]) !=
            names.begin() + i) {
            continue;  // a later column of a name already placed
        }
        int last = i;
        for (int j = i + 1; j < columns; ++j) {
            if (names[static_cast<std::size_t>(j)] == names[static_cast<std::size_t>(i)]) last = j;
        }
        Field field{{}, last};
        append_json_string(field.key, names[static_cast<std::size_t>(i)]);
        columns_.push_back(columns_.empty() ? '[' : ',');
        columns_.append(field.key);
        field.key.push_back(':');
        fields_.push_back(std::move(field));
    }
    // A statement with no columns still yields the array "[]".
    if (columns_.empty()) columns_.push_back('[');
    columns_.push_back(']');
}

void RowWriter::append_values(sqlite3_stmt* stmt, std::string& out) const {
    out.push_back('[');
    bool first = true;
    for (const Field& field : fields_) {
        if (!first) out.push_back(',');
        first = false;
        append_value(stmt, field.column, out);
    }
    out.push_back(']');
}

void RowWriter::append(sqlite3_stmt* stmt, std::string& out) const {
    out.push_back('{');
    bool first = true;
    for (const Field& field : fields_) {
        if (!first) out.push_back(',');
        first = false;
        out.append(field.key);
        append_value(stmt, field.column, out);
    }
    out.push_back('}');
}

void RowWriter::append_value(sqlite3_stmt* stmt, int i, std::string& out) const {
    switch (sqlite3_column_type(stmt, i)) {
        // Twenty-four characters hold any 64-bit integer, including the minimum with its sign.
        case SQLITE_INTEGER: {
            char digits[24];
            const auto done = std::to_chars(digits, digits + sizeof digits,
                                            static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
            out.append(digits, static_cast<std::size_t>(done.ptr - digits));
            break;
        }
        case SQLITE_FLOAT: {
            const double value = sqlite3_column_double(stmt, i);
            // JSON has no NaN or infinity, so these are written as null.
            if (!std::isfinite(value)) {
                out.append("null");
                break;
            }
            // The JSON library's own shortest form, so that the text stays what it was.
            char digits[64];
            const char* end = nlohmann::detail::to_chars(digits, digits + sizeof digits, value);
            out.append(digits, static_cast<std::size_t>(end - digits));
            break;
        }
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
            append_json_string(out, text != nullptr ? std::string_view(text, size) : std::string_view());
            break;
        }
        // A blob becomes an array of byte values, so bytes 0x01 0xFF give [1,255] and an empty
        // blob gives [].
        case SQLITE_BLOB: {
            const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
            out.push_back('[');
            for (std::size_t k = 0; k < size; ++k) {
                if (k != 0) out.push_back(',');
                char digits[4];
                const auto done = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(bytes[k]));
                out.append(digits, static_cast<std::size_t>(done.ptr - digits));
            }
            out.push_back(']');
            break;
        }
        default: out.append("null"); break;
    }
}

// Builds a row as a JSON object instead of text. A repeated column name keeps the last column's
// value, because each assignment overwrites the one before.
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

// Closes the rows array with ']' and moves the text out of result, leaving result.rows moved-from.
std::string finish_rows(ExecResult& result) {
    result.rows.push_back(']');
    return std::move(result.rows);
}

}  // namespace quillharbor::services
