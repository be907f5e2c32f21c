// The yardstick of the select benchmark: one query run straight through SQLite's C API on the
// same database file, its rows built into the same JSON the SQL service answers with and
// serialised the way the bridge serialises an answer. What the bridge adds on top of this
// (the hop to the main thread, the web process and the page's JSON.parse) is what the
// benchmark weighs.
//
// Usage: bench_sql_direct DATABASE_FILE REPETITIONS [QUERY]
// Prints one JSON line: {"rows": N, "bytes": B, "ms": [...], "queryMs": [...], "dumpMs": [...]}.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/sql.h"
#include "services/sql_values.h"

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

[[noreturn]] void die(sqlite3* db, const char* what) {
    std::fprintf(stderr, "bench_sql_direct: %s: %s\n", what, db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: bench_sql_direct DATABASE_FILE REPETITIONS [QUERY]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int repetitions = std::atoi(argv[2]);
    const std::string query = argc == 4 ? argv[3] : "SELECT * FROM items ORDER BY start_at";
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
        Json result = Json::array();
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) result.push_back(quillharbor::services::row_object(stmt));
        if (rc != SQLITE_DONE) die(db, "cannot step");
        sqlite3_finalize(stmt);
        const auto queried = Clock::now();
        // The bridge wraps the value in {"ok": true, "value": ...} and serialises the whole.
        Json envelope = Json::object();
        envelope["ok"] = true;
        envelope["value"] = std::move(result);
        const std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
        const auto done = Clock::now();
        if (round < 0) continue;
        rows = envelope["value"].size();
        bytes = text.size();
        total.push_back(ms_between(began, done));
        querying.push_back(ms_between(began, queried));
        dumping.push_back(ms_between(queried, done));
    }
    sqlite3_close_v2(db);

    Json report = Json::object();
    report["rows"] = rows;
    report["bytes"] = bytes;
    report["ms"] = total;
    report["queryMs"] = querying;
    report["dumpMs"] = dumping;
    std::printf("%s\n", report.dump().c_str());
    return 0;
}
