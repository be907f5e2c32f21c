// The yardstick of the select benchmark: one query run straight through SQLite's C API on the
// same database file, its rows written as JSON text directly while they are stepped (column
// names escaped once per statement), in the envelope the bridge answers with. Nothing of the
// program's own code is used, so what the bridge adds on top of this (its JSON tree, the hop to
// the main thread, the web process and the page's JSON.parse) is what the benchmark weighs.
//
// Usage: bench_sql_direct DATABASE_FILE REPETITIONS [QUERY [VALUE...]]
// Each VALUE is bound to $1, $2, ... in turn: as an integer when it is one, else as text.
// Prints one JSON line: {"rows": N, "bytes": B, "ms": [...], "queryMs": [...], "dumpMs": [...]}
// (queryMs: preparing, stepping and writing the rows; dumpMs: closing the envelope).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

[[noreturn]] void die(sqlite3* db, const char* what) {
    std::fprintf(stderr, "bench_sql_direct: %s: %s\n", what, db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    std::exit(1);
}

// A JSON string of UTF-8 text, as a JSON writer without ASCII escaping writes it.
void append_string(std::string& out, const char* text, std::size_t size) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
        }
    }
    out.append(text + run, size - run);
    out += '"';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_sql_direct DATABASE_FILE REPETITIONS [QUERY [VALUE...]]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int repetitions = std::atoi(argv[2]);
    const std::string query = argc >= 4 ? argv[3] : "SELECT * FROM items ORDER BY start_at";
    const std::vector<const char*> values(argv + std::min(argc, 4), argv + argc);
    if (repetitions < 1) {
        std::fprintf(stderr, "bench_sql_direct: REPETITIONS must be at least 1\n");
        return 2;
    }

    // Opened as the service opens it (but never created: the program made and seeded it).
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) die(db, "cannot open");
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 5000);
    if (sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr) != SQLITE_OK) die(db, "pragma");

    std::vector<double> total, querying, dumping;
    std::size_t rows = 0;
    std::size_t bytes = 0;
    // One uncounted run first, like the page's warm-up call.
    for (int round = -1; round < repetitions; ++round) {
        const auto began = Clock::now();
        // The service prepares each call's text afresh; so does this.
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, query.c_str(), static_cast<int>(query.size()), &stmt, nullptr) != SQLITE_OK) {
            die(db, "cannot prepare");
        }
        for (std::size_t slot = 0; slot < values.size(); ++slot) {
            char* end = nullptr;
            const long long number = std::strtoll(values[slot], &end, 10);
            const int index = static_cast<int>(slot) + 1;
            const int bound = *values[slot] != '\0' && *end == '\0'
                                  ? sqlite3_bind_int64(stmt, index, number)
                                  : sqlite3_bind_text(stmt, index, values[slot], -1, SQLITE_STATIC);
            if (bound != SQLITE_OK) die(db, "cannot bind");
        }
        // Each column's key, escaped once: "name":
        const int columns = sqlite3_column_count(stmt);
        std::vector<std::string> keys(static_cast<std::size_t>(columns));
        for (int i = 0; i < columns; ++i) {
            const char* name = sqlite3_column_name(stmt, i);
            append_string(keys[static_cast<std::size_t>(i)], name, std::strlen(name));
            keys[static_cast<std::size_t>(i)] += ':';
        }
        std::string text = "{\"ok\":true,\"value\":[";
        std::size_t count = 0;
        char number[32];
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            if (count++ > 0) text += ',';
            text += '{';
            for (int i = 0; i < columns; ++i) {
                if (i > 0) text += ',';
                text += keys[static_cast<std::size_t>(i)];
                switch (sqlite3_column_type(stmt, i)) {
                    case SQLITE_INTEGER:
                        text.append(number, static_cast<std::size_t>(std::snprintf(
                                                number, sizeof number, "%" PRId64,
                                                static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)))));
                        break;
                    case SQLITE_FLOAT:
                        text.append(number, static_cast<std::size_t>(std::snprintf(number, sizeof number, "%.17g",
                                                                                   sqlite3_column_double(stmt, i))));
                        break;
                    case SQLITE_TEXT:
                        append_string(text, reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                                      static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
                        break;
                    case SQLITE_BLOB: {
                        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
                        const int size = sqlite3_column_bytes(stmt, i);
                        text += '[';
                        for (int k = 0; k < size; ++k) {
                            if (k > 0) text += ',';
                            text.append(number, static_cast<std::size_t>(
                                                    std::snprintf(number, sizeof number, "%u", bytes[k])));
                        }
                        text += ']';
                        break;
                    }
                    default: text += "null"; break;
                }
            }
            text += '}';
        }
        if (rc != SQLITE_DONE) die(db, "cannot step");
        sqlite3_finalize(stmt);
        const auto queried = Clock::now();
        text += "]}";
        const auto done = Clock::now();
        if (round < 0) continue;
        rows = count;
        bytes = text.size();
        total.push_back(ms_between(began, done));
        querying.push_back(ms_between(began, queried));
        dumping.push_back(ms_between(queried, done));
    }
    sqlite3_close_v2(db);

    const auto list = [](const std::vector<double>& values) {
        std::string out = "[";
        char number[32];
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) out += ',';
            out.append(number, static_cast<std::size_t>(std::snprintf(number, sizeof number, "%.3f", values[i])));
        }
        return out + "]";
    };
    std::printf("{\"rows\":%zu,\"bytes\":%zu,\"ms\":%s,\"queryMs\":%s,\"dumpMs\":%s}\n", rows, bytes,
                list(total).c_str(), list(querying).c_str(), list(dumping).c_str());
    return 0;
}
