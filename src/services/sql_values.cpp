#include "services/sql_values.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "support/utf8.h"

namespace quillharbor::services {

namespace {

// Values come from the user's records; a stray byte must never make the answer unprintable.
std::string valid_utf8(const char* data, std::size_t size) { return to_valid_utf8(std::string_view(data, size)); }


}  // namespace

Statement::~Statement() { sqlite3_finalize(handle); }

std::string database_error(sqlite3* db) {
    const char* message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    const int code = db != nullptr ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
    return "database error: " + valid_utf8(message, std::strlen(message)) + " (code " + std::to_string(code) + ")";
}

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

}  // namespace quillharbor::services
