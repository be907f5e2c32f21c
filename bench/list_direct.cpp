// The items list's statement straight through SQLite's C API, beside the same statement
// without its reminder subquery, in interleaved runs on the same database file: what the
// subquery costs (an index search per item once the reminder index is there, a walk of the
// pending reminders per item without it), with nothing of the program on either side.
//
// Usage: bench_list_direct DATABASE_FILE REPETITIONS QUERY BASELINE_QUERY [VALUE]
// VALUE is bound to $1 of both. Prints one JSON line: {"rows": N, "ms": [...], "baseMs": [...]}.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(sqlite3* db, const char* what) {
    std::fprintf(stderr, "bench_list_direct: %s: %s\n", what, db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    std::exit(1);
}

// Prepares afresh (as the service does), binds, and reads every column of every row.
double run(sqlite3* db, const std::string& query, const char* value, std::size_t& rows) {
    const auto began = Clock::now();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, query.c_str(), static_cast<int>(query.size()), &stmt, nullptr) != SQLITE_OK) {
        die(db, "cannot prepare");
    }
    if (value != nullptr && sqlite3_bind_text(stmt, 1, value, -1, SQLITE_STATIC) != SQLITE_OK) die(db, "cannot bind");
    rows = 0;
    std::size_t bytes = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        ++rows;
        const int columns = sqlite3_column_count(stmt);
        for (int i = 0; i < columns; ++i) {
            if (sqlite3_column_type(stmt, i) == SQLITE_TEXT) {
                sqlite3_column_text(stmt, i);
                bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
            } else {
                bytes += static_cast<std::size_t>(sqlite3_column_int64(stmt, i) & 1);
            }
        }
    }
    if (rc != SQLITE_DONE) die(db, "cannot step");
    sqlite3_finalize(stmt);
    if (bytes == static_cast<std::size_t>(-1)) std::puts("");  // keeps the reads from being dropped
    return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

void print(const char* key, const std::vector<double>& values) {
    std::printf("\"%s\":[", key);
    for (std::size_t i = 0; i < values.size(); ++i) std::printf("%s%.3f", i == 0 ? "" : ",", values[i]);
    std::printf("]");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || argc > 6) {
        std::fprintf(stderr, "usage: bench_list_direct DATABASE_FILE REPETITIONS QUERY BASELINE_QUERY [VALUE]\n");
        return 2;
    }
    const int repetitions = std::atoi(argv[2]);
    const std::string query = argv[3];
    const std::string baseline = argv[4];
    const char* value = argc == 6 ? argv[5] : nullptr;
    if (repetitions < 1) {
        std::fprintf(stderr, "bench_list_direct: REPETITIONS must be at least 1\n");
        return 2;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) die(db, "cannot open");
    std::vector<double> ms, base;
    std::size_t rows = 0, base_rows = 0;
    // One uncounted run of each first; then they alternate which goes first.
    run(db, query, value, rows);
    run(db, baseline, value, base_rows);
    for (int round = 0; round < repetitions; ++round) {
        if (round % 2 == 0) {
            ms.push_back(run(db, query, value, rows));
            base.push_back(run(db, baseline, value, base_rows));
        } else {
            base.push_back(run(db, baseline, value, base_rows));
            ms.push_back(run(db, query, value, rows));
        }
    }
    sqlite3_close_v2(db);
    if (rows != base_rows) {
        std::fprintf(stderr, "bench_list_direct: %zu rows against %zu\n", rows, base_rows);
        return 1;
    }
    std::printf("{\"rows\":%zu,", rows);
    print("ms", ms);
    std::printf(",");
    print("baseMs", base);
    std::printf("}\n");
    return 0;
}
