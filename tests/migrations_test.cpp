// The schema and its migrations, through the SQL service as the page's first load runs them.
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database.h"
#include "services/sql.h"
#include "sql_test_support.h"

using namespace quillharbor;
using services::Migration;
using services::make_sql_service;
using sqltest::Db;
using sqltest::Json;
using sqltest::TempFolder;

namespace {

// Produces lower-case hex, high nibble first, two digits per byte: "\x5a" gives "5a". This matches
// SQLite's lower(hex(...)), so digests from code and from the table compare as plain strings.
std::string hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// The bookkeeping table's name is spliced into statement text, since SQL cannot bind a table name
// as a parameter.
const std::string kTable(services::kMigrationTable);

// Each test gets its own TempFolder. url() and db_file() name the same quillharbor.db in it: one
// for the service, the other for direct SQLite access.
class Migrations : public ::testing::Test {
protected:
    std::string url() const { return database_url(folder_.path()); }
    std::string db_file() const { return folder_.file("quillharbor.db"); }

    // Rows are ordered by version so two reads compare row by row. installed_on and execution_time
    // are included, so equal results across starts mean no row was rewritten.
    Json bookkeeping(Db& db) {
        return db.ok_select("SELECT version, description, success, lower(hex(checksum)) AS checksum, execution_time, "
                            "installed_on FROM " + kTable + " ORDER BY version");
    }

    TempFolder folder_;
};

// database_url neither decodes nor splits: %20, ? and # stay in the path, and a folder that
// already ends in a slash still gets only one slash before quillharbor.db.
TEST(DatabaseUrl, IsPlainTextJoinedWithOneSlash) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/u/.local/share/com.quillharbor.desktop", "sqlite:/home/u/.local/share/com.quillharbor.desktop/quillharbor.db"},
        {"/data/栖羽台数据/", "sqlite:/data/栖羽台数据/quillharbor.db"},
        {"/tmp/a b%20?mode=ro#x", "sqlite:/tmp/a b%20?mode=ro#x/quillharbor.db"},
    };
    for (const auto& [folder, expected] : cases) EXPECT_EQ(database_url(folder), expected) << folder;
}

// Each digest is 96 hex digits, that is 48 bytes, the same length the wrong checksum in a later
// test uses.
TEST(MigrationList, IsFrozen) {
    // The digests that every database in use carries; a change here breaks them all.
    const std::vector<std::tuple<std::int64_t, std::string, std::string>> expected = {
        {1, "create_initial_schema",
         "bdd39ac33f4b87fce7c507e527699c4772a880051f1058e962b0dc9daa7d46f076026434a005c7be506c0ce6f1e247d2"},
        {2, "add_browser_accounts",
         "d16efaf1c1546d4e43c460de7a77d6fcab2ee285702e9715ebe9b70804c4c7a576f0246d91392766f52e640acdf5512b"},
        {3, "add_focus_session_title",
         "de966226432ae8a05fbb03e62be8e55f8b0c23bbdca7d10713ae793f1dd5d27d157724566dc9e13f6de47e421ab4d6b9"},
        {4, "add_launcher_categories",
         "5a867d936c6c5828e8ca893a54405946569b90ecc5a0b8e686f4ca57639c47f287b72794aa69ec0230fbf634b9be5b5a"},
        {5, "add_reminders_item_index",
         "dc069dfa1b80d35813a7b2ab24788508ca979482cfedf2eb2282912f3746d6c506961a61b7671b17084f1516386bec58"},
    };
    // Every migration is checked twice against its frozen digest: once by hashing its sql with
    // migration_checksum, and once through the checksum stored with it.
    const auto list = migrations();
    ASSERT_EQ(list.size(), expected.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& [version, description, digest] = expected[i];
        EXPECT_EQ(list[i].version, version);
        EXPECT_EQ(list[i].description, description);
        EXPECT_EQ(list[i].kind, services::MigrationKind::up);
        EXPECT_EQ(hex(services::migration_checksum(list[i].sql)), digest) << description;
        // The digest the build wrote beside the file, which the start compares instead.
        EXPECT_EQ(hex(list[i].checksum), digest) << description;
        // Enforcement is switched on where the schema has foreign keys.
        EXPECT_EQ(list[i].sql.rfind("PRAGMA foreign_keys = ON;", 0) == 0, version <= 4 && version != 3) << description;
    }
}

// Digests are computed from the texts first, so the bookkeeping rows can be compared with what
// migration_checksum gives.
TEST_F(Migrations, FirstLoadCreatesThePrivateDatabaseAndAppliesEachMigrationOnce) {
    std::vector<std::string> digests;
    for (const auto& migration : migrations()) digests.push_back(hex(services::migration_checksum(migration.sql)));
    Json first;
    {
        auto service = make_sql_service(url(), migrations());
        Db db(*service, url());
        const auto loaded = db.load();
        ASSERT_TRUE(loaded.ok) << loaded.error;
        EXPECT_EQ(loaded.value, url());

        first = bookkeeping(db);
        ASSERT_EQ(first.size(), 5u);
        const char* names[] = {"create_initial_schema", "add_browser_accounts", "add_focus_session_title",
                               "add_launcher_categories", "add_reminders_item_index"};
        for (std::size_t i = 0; i < 5; ++i) {
            // The versions run 1 to 5 in order, since bookkeeping sorts by version.
            EXPECT_EQ(first[i]["version"], i + 1);
            EXPECT_EQ(first[i]["description"], names[i]);
            EXPECT_EQ(first[i]["success"], 1);
            EXPECT_EQ(first[i]["checksum"], digests[i]);
            EXPECT_GE(first[i]["execution_time"].get<std::int64_t>(), 0);
        }

        // The connection uses write-ahead logging and enforces foreign keys, and the new file
        // passes SQLite's own integrity check.
        EXPECT_EQ(db.ok_select("PRAGMA journal_mode"), Json::parse(R"([{"journal_mode":"wal"}])"));
        EXPECT_EQ(db.ok_select("PRAGMA foreign_keys"), Json::parse(R"([{"foreign_keys":1}])"));
        EXPECT_EQ(db.ok_select("PRAGMA integrity_check"), Json::parse(R"([{"integrity_check":"ok"}])"));

        // The schema as the migrations leave it.
        const std::vector<std::pair<std::string, int>> columns = {
            {"items", 15},          {"reminders", 8},           {"pomodoro_sessions", 10},  {"browser_profiles", 6},
            {"launch_targets", 13}, {"credential_profiles", 7}, {"launcher_categories", 6},
        };
        for (const auto& [table, count] : columns) {
            EXPECT_EQ(db.ok_select("SELECT count(*) AS n FROM pragma_table_info($1)", {table})[0]["n"], count) << table;
        }
        // cid counts from 0, so in launch_targets' 13 columns, 11 and 12 are the last two:
        // category_id and favicon_url.
        EXPECT_EQ(db.ok_select("SELECT name FROM pragma_table_info('launch_targets') WHERE cid >= 11"),
                  Json::parse(R"([{"name":"category_id"},{"name":"favicon_url"}])"));
        // The tenth and last column of pomodoro_sessions is focus_title.
        EXPECT_EQ(db.ok_select("SELECT name FROM pragma_table_info('pomodoro_sessions') WHERE cid = 9"),
                  Json::parse(R"([{"name":"focus_title"}])"));
        EXPECT_EQ(db.ok_select("SELECT name FROM sqlite_schema WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name"),
                  Json::parse(R"([{"name":"idx_credential_profiles_target"},{"name":"idx_items_due_at"},
                                  {"name":"idx_items_start_at"},{"name":"idx_items_status"},
                                  {"name":"idx_launch_targets_category"},{"name":"idx_launcher_categories_parent"},
                                  {"name":"idx_reminders_item_status_time"},{"name":"idx_reminders_status_time"}])"));

        // Loading the same string again in this process changes nothing.
        ASSERT_TRUE(db.load().ok);
        EXPECT_EQ(bookkeeping(db), first);
    }
    struct stat st {};
    // Checked after the service is gone: the database file is readable and writable only by its
    // owner.
    ASSERT_EQ(::stat(db_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A later start finds every migration applied and leaves the rows as they were.
    auto service = make_sql_service(url(), migrations());
    Db db(*service, url());
    ASSERT_TRUE(db.load().ok);
    EXPECT_EQ(bookkeeping(db), first);
}

// Each case damages a healthy database through the service, then opens it anew. The load fails
// twice in a row, so retrying does not turn a refusal into success. Afterwards even SELECT 1 is
// refused, because the url never became loaded.
TEST_F(Migrations, AChangedOrBrokenOffMigrationRefusesTheDatabase) {
    struct Case {
        const char* damage;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"UPDATE {t} SET checksum = X'00' WHERE version = 2", "migration 2 was changed after it had been applied"},
        {"UPDATE {t} SET success = 0 WHERE version = 3", "migration 3 was left partly applied"},
    };
    for (const auto& c : cases) {
        // A fresh folder per case keeps the first case's damage out of the second.
        TempFolder folder;
        const std::string url = database_url(folder.path());
        {
            auto service = make_sql_service(url, migrations());
            Db db(*service, url);
            ASSERT_TRUE(db.load().ok);
            std::string damage = c.damage;
            // Replaces the first {t} with the table name; each damage statement holds exactly one.
            damage.replace(damage.find("{t}"), 3, kTable);
            db.ok_execute(damage);
        }
        auto service = make_sql_service(url, migrations());
        Db db(*service, url);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto loaded = db.load();
            EXPECT_FALSE(loaded.ok) << c.damage;
            EXPECT_NE(loaded.error.find(c.message), std::string::npos) << loaded.error;
        }
        const auto refused = db.select("SELECT 1");
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(refused.error.find("is not loaded"), std::string::npos) << refused.error;
    }
}

// A checksum known beforehand stands for the text's own: one that differs from the recorded
// digest refuses the database as a changed text would, and the same text without it (computed)
// still opens it.
TEST_F(Migrations, AKnownChecksumIsTheOneComparedWithTheRecord) {
    {
        auto service = make_sql_service(url(), migrations());
        Db db(*service, url());
        ASSERT_TRUE(db.load().ok);
    }
    auto wrong = migrations();
    // Index 1 is version 2. Its 48 bytes of 0x5a differ from the digest recorded by the first
    // start, even though the sql is the same text.
    wrong[1].checksum = std::string(48, '\x5a');
    {
        auto service = make_sql_service(url(), wrong);
        Db db(*service, url());
        const auto loaded = db.load();
        ASSERT_FALSE(loaded.ok);
        EXPECT_NE(loaded.error.find("migration 2 was changed after it had been applied"), std::string::npos)
            << loaded.error;
    }
    auto computed = migrations();
    for (auto& migration : computed) migration.checksum.clear();
    auto service = make_sql_service(url(), computed);
    Db db(*service, url());
    const auto loaded = db.load();
    EXPECT_TRUE(loaded.ok) << loaded.error;
}

TEST_F(Migrations, AFailingMigrationIsRolledBackAndTheEarlierOnesStay) {
    auto list = migrations();
    // Version 6 runs its first statement and then fails on the second, because no_such_table does
    // not exist. half_done must vanish as well, which shows the whole migration is undone and not
    // only the failing statement.
    list.push_back(Migration{"broken", "CREATE TABLE half_done (a TEXT);\nINSERT INTO no_such_table VALUES (1);\n", 6});
    {
        auto service = make_sql_service(url(), list);
        Db db(*service, url());
        const auto loaded = db.load();
        ASSERT_FALSE(loaded.ok);
        EXPECT_NE(loaded.error.find("migration 6 (broken) failed"), std::string::npos) << loaded.error;
    }
    // Reopened with only the five real migrations, the database still carries versions 1 to 5 and
    // no trace of version 6.
    auto service = make_sql_service(url(), migrations());
    Db db(*service, url());
    ASSERT_TRUE(db.load().ok);
    EXPECT_EQ(db.ok_select("SELECT group_concat(version) AS v FROM " + kTable)[0]["v"], "1,2,3,4,5");
    EXPECT_EQ(db.ok_select("SELECT count(*) AS n FROM sqlite_schema WHERE name = 'half_done'")[0]["n"], 0);
}

TEST_F(Migrations, UpgradeFromVersionOneKeepsTheRowsAndMovesAccountsIntoProfiles) {
    {
        // Only version 1 is applied, so these rows are written in the first schema, where
        // launch_targets still accepts credential_ref.
        auto service = make_sql_service(url(), {migrations().front()});
        Db db(*service, url());
        ASSERT_TRUE(db.load().ok);
        db.ok_execute("INSERT INTO items (id, item_type, title, timezone, created_at, updated_at) "
                      "VALUES ('i1', 'task', '写周报', 'Asia/Shanghai', 10, 20)");
        db.ok_execute("INSERT INTO reminders (id, item_id, remind_at, created_at, updated_at) VALUES ('r1', 'i1', 5, 10, 20)");
        // $1 fills both id and name. $2 is the account reference, which is null for t-without.
        const char* target = "INSERT INTO launch_targets (id, target_type, name, target, credential_ref, created_at, "
                             "updated_at) VALUES ($1, 'site', $1, 'https://example.com', $2, $3, $4)";
        db.ok_execute(target, {"t-with", "vault:a", 100, 200});
        db.ok_execute(target, {"t-without", nullptr, 300, 400});
        // Shares the first target's account: the copy would break uniqueness, so it is skipped.
        db.ok_execute(target, {"t-shared", "vault:a", 500, 600});
        // There is one bookkeeping row, so the upgrade below starts from version 1.
        EXPECT_EQ(db.ok_select("SELECT count(*) AS n FROM " + kTable)[0]["n"], 1);
    }
    auto service = make_sql_service(url(), migrations());
    Db db(*service, url());
    const auto loaded = db.load();
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(db.ok_select("SELECT group_concat(version) AS v FROM " + kTable)[0]["v"], "1,2,3,4,5");
    // Only t-with gains an account. Its id and target_id are the target's id, its label is 默认账号,
    // it is the default, and created_at and updated_at are copied from the target. t-without had
    // no reference, and t-shared's was already taken.
    EXPECT_EQ(db.ok_select("SELECT * FROM credential_profiles"),
              Json::parse(R"([{"id":"t-with","target_id":"t-with","label":"默认账号","credential_ref":"vault:a",
                               "is_default":1,"created_at":100,"updated_at":200}])"));
    // The targets keep credential_ref after the copy, and the category and favicon columns read as
    // null for the old rows.
    EXPECT_EQ(db.ok_select("SELECT id, credential_ref, category_id, favicon_url FROM launch_targets ORDER BY created_at"),
              Json::parse(R"([{"id":"t-with","credential_ref":"vault:a","category_id":null,"favicon_url":null},
                              {"id":"t-without","credential_ref":null,"category_id":null,"favicon_url":null},
                              {"id":"t-shared","credential_ref":"vault:a","category_id":null,"favicon_url":null}])"));
    EXPECT_EQ(db.ok_select("SELECT i.title, r.id AS reminder FROM items i JOIN reminders r ON r.item_id = i.id"),
              Json::parse(R"([{"title":"写周报","reminder":"r1"}])"));
}

// The page's list statement, from the page's own source, so the plan checked is the one it sends.
std::string page_list_statement() {
    std::ifstream file(std::string(QH_SOURCE_DIR) + "/ui/data/itemsStatements.ts");
    std::stringstream source;
    source << file.rdbuf();
    const std::string text = source.str();
    const auto begin = text.find("\n  list:");
    if (begin == std::string::npos) return {};
    // If no ":\n" follows, end is npos and the entry runs to the end of the file.
    const auto end = text.find(":\n", begin + 8);
    const std::string entry = text.substr(begin, end - begin);
    std::string statement;
    static const std::regex literal(R"re('((?:[^'\\]|\\.)*)'|"((?:[^"\\]|\\.)*)")re");
    for (std::sregex_iterator it(entry.begin(), entry.end(), literal), last; it != last; ++it) {
        const std::string part = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
        for (std::size_t i = 0; i < part.size(); ++i) {
            if (part[i] == '\\' && i + 1 < part.size()) ++i;
            statement += part[i];
        }
    }
    return statement;
}

// Opens the file read-only through SQLite directly, outside the service, and returns column 3 of
// each EXPLAIN QUERY PLAN row, the detail text such as SEARCH r USING INDEX. If opening or
// preparing fails, the list is empty; finalize and close_v2 accept the null handles left in that
// case.
std::vector<std::string> query_plan(const std::string& file, const std::string& statement) {
    sqlite3* db = nullptr;
    std::vector<std::string> details;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        const std::string explain = "EXPLAIN QUERY PLAN " + statement;
        if (sqlite3_prepare_v2(db, explain.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                details.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)));
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(db);
    return details;
}

// Builds a version-4 database with one item and one reminder, and reads the plan of the page's
// list statement before and after the upgrade. The final migration's index must turn a pass over
// reminders into an index search on item_id and status.
TEST_F(Migrations, AVersionFourDatabaseGainsTheReminderIndexAndTheListUsesIt) {
    auto first_four = migrations();
    first_four.resize(4);
    {
        auto service = make_sql_service(url(), first_four);
        Db db(*service, url());
        ASSERT_TRUE(db.load().ok);
        db.ok_execute("INSERT INTO items (id, item_type, title, timezone, created_at, updated_at) "
                      "VALUES ('i1', 'task', '写周报', 'Asia/Shanghai', 10, 20)");
        db.ok_execute("INSERT INTO reminders (id, item_id, remind_at, created_at, updated_at) VALUES ('r1', 'i1', 5, 10, 20)");
    }
    const std::string statement = page_list_statement();
    // This guards against reading the wrong entry: the plan is only meaningful if the statement
    // contains the per-item reminder subquery.
    ASSERT_NE(statement.find("FROM reminders r WHERE r.item_id = i.id"), std::string::npos) << statement;
    // Without the index every item's subquery walks the pending reminders.
    std::string before;
    // The plan is read straight from the file while no service holds it open. Before the upgrade,
    // no step may name the index.
    for (const auto& detail : query_plan(db_file(), statement)) before += detail + "\n";
    EXPECT_EQ(before.find("idx_reminders_item_status_time"), std::string::npos) << before;

    auto service = make_sql_service(url(), migrations());
    Db db(*service, url());
    const auto loaded = db.load();
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(db.ok_select("SELECT group_concat(version) AS v FROM " + kTable)[0]["v"], "1,2,3,4,5");
    EXPECT_EQ(db.ok_select("SELECT i.title, r.remind_at FROM items i JOIN reminders r ON r.item_id = i.id"),
              Json::parse(R"([{"title":"写周报","remind_at":5}])"));

    const auto plan = query_plan(db_file(), statement);
    std::string all;
    for (const auto& detail : plan) all += detail + "\n";
    bool searched = false;
    for (const auto& detail : plan) {
        // rfind(x, 0) == 0 is a starts-with test, so no step may start with SCAN r, a full pass
        // over reminders.
        EXPECT_EQ(detail.rfind("SCAN r", 0), std::string::npos) << all;
        if (detail.rfind("SEARCH r USING", 0) == 0 &&
            detail.find("INDEX idx_reminders_item_status_time (item_id=? AND status=?)") != std::string::npos) {
            searched = true;
        }
    }
    EXPECT_TRUE(searched) << all;
    EXPECT_EQ(db.ok_select("PRAGMA integrity_check"), Json::parse(R"([{"integrity_check":"ok"}])"));
}

// Every case starts from this workspace: an item with a reminder and a focus session, a
// browser, a first-level category with a child, two targets and an account.
const char* const kWorkspace[] = {
    "INSERT INTO items (id, item_type, title, timezone, created_at, updated_at) VALUES ('i1', 'task', 'a', 'UTC', 1, 1)",
    "INSERT INTO reminders (id, item_id, remind_at, created_at, updated_at) VALUES ('r1', 'i1', 5, 1, 1)",
    "INSERT INTO pomodoro_sessions (id, item_id, mode, status, planned_seconds, started_at) "
    "VALUES ('p1', 'i1', 'focus', 'completed', 1500, 1)",
    "INSERT INTO browser_profiles (id, name, executable_path, updated_at) VALUES ('b1', 'Browser', '/usr/bin/b', 1)",
    "INSERT INTO launcher_categories (id, name, created_at, updated_at) VALUES ('c1', 'top', 1, 1)",
    "INSERT INTO launcher_categories (id, name, parent_id, created_at, updated_at) VALUES ('c2', 'child', 'c1', 1, 1)",
    "INSERT INTO launch_targets (id, target_type, name, target, browser_profile_id, category_id, created_at, updated_at) "
    "VALUES ('t1', 'site', 's', 'https://a', 'b1', 'c2', 1, 1)",
    "INSERT INTO launch_targets (id, target_type, name, target, category_id, created_at, updated_at) "
    "VALUES ('t2', 'app', 'p', '/usr/bin/p', 'c1', 1, 1)",
    "INSERT INTO credential_profiles (id, target_id, label, credential_ref, created_at, updated_at) "
    "VALUES ('cp1', 't1', 'me', 'vault:1', 1, 1)",
};

// Each case rebuilds the workspace in a fresh database, runs one statement and checks one query.
// For allowed statements the query shows the effect; for refused ones, the table counts must equal
// unchanged, so nothing was partly written.
TEST_F(Migrations, SchemaKeysCascadesAndChecks) {
    const std::string item = "INSERT INTO items (id, item_type, title, all_day, timezone, priority, status, "
                             "created_at, updated_at) VALUES ('i2', $1, $2, $3, 'UTC', $4, $5, 1, 1)";
    const std::string reminder = "INSERT INTO reminders (id, item_id, remind_at, status, created_at, updated_at) "
                                 "VALUES ('r2', $1, 5, $2, 1, 1)";
    const std::string session = "INSERT INTO pomodoro_sessions (id, item_id, mode, status, planned_seconds, started_at) "
                                "VALUES ('p2', $1, $2, $3, 60, 1)";
    const std::string browser = "INSERT INTO browser_profiles (id, name, executable_path, is_default, detected, "
                                "updated_at) VALUES ('b2', 'x', '/x', $1, $2, 1)";
    const std::string target = "INSERT INTO launch_targets (id, target_type, name, target, browser_profile_id, "
                               "category_id, favorite, created_at, updated_at) VALUES ('t3', $1, 'n', 't', $2, $3, $4, 1, 1)";
    const std::string profile = "INSERT INTO credential_profiles (id, target_id, label, credential_ref, is_default, "
                                "created_at, updated_at) VALUES ('cp2', $1, 'l', $2, $3, 1, 1)";
    const std::string category = "INSERT INTO launcher_categories (id, name, parent_id, created_at, updated_at) "
                                 "VALUES ('c3', 'n', $1, 1, 1)";
    const std::string counts = "SELECT (SELECT count(*) FROM items) AS items, (SELECT count(*) FROM reminders) AS "
                               "reminders, (SELECT count(*) FROM pomodoro_sessions) AS sessions, (SELECT count(*) FROM "
                               "browser_profiles) AS browsers, (SELECT count(*) FROM launch_targets) AS targets, "
                               "(SELECT count(*) FROM credential_profiles) AS profiles, (SELECT count(*) FROM "
                               "launcher_categories) AS categories";
    // These are the workspace's own counts: two targets, two categories and one of everything
    // else.
    const Json unchanged = Json::parse(
        R"([{"items":1,"reminders":1,"sessions":1,"browsers":1,"targets":2,"profiles":1,"categories":2}])");

    // values holds the bound parameters in order for $1, $2 and so on; a case that leaves it as {}
    // holds a null Json.
    struct Case {
        const char* what;
        std::string statement;
        Json values;
        std::string error;  // empty: the statement succeeds
        std::string check;
        Json expected;
    };
    // The deletes show each key's action: items cascade to reminders but set the sessions' item_id
    // to null, targets cascade to accounts, browsers set their targets' link to null, and a parent
    // category takes its child while the targets of both are unlinked. The session mode and status
    // cases bind a null item_id, so only the CHECK can refuse them.
    const std::vector<Case> cases = {
        {"deleting an item takes its reminders and unlinks its sessions", "DELETE FROM items WHERE id = 'i1'", {}, "",
         "SELECT (SELECT count(*) FROM reminders) AS reminders, item_id FROM pomodoro_sessions",
         Json::parse(R"([{"reminders":0,"item_id":null}])")},
        {"deleting a target takes its accounts", "DELETE FROM launch_targets WHERE id = 't1'", {}, "",
         "SELECT count(*) AS n FROM credential_profiles", Json::parse(R"([{"n":0}])")},
        {"deleting a browser unlinks its targets", "DELETE FROM browser_profiles WHERE id = 'b1'", {}, "",
         "SELECT id, browser_profile_id FROM launch_targets ORDER BY id",
         Json::parse(R"([{"id":"t1","browser_profile_id":null},{"id":"t2","browser_profile_id":null}])")},
        {"deleting a first-level category takes its children and unlinks the targets of both",
         "DELETE FROM launcher_categories WHERE id = 'c1'", {}, "",
         "SELECT (SELECT count(*) FROM launcher_categories) AS categories, group_concat(coalesce(category_id, '-')) AS "
         "links FROM launch_targets",
         Json::parse(R"([{"categories":0,"links":"-,-"}])")},
        {"defaults of an item", "INSERT INTO items (id, item_type, title, timezone, created_at, updated_at) "
                                "VALUES ('i2', 'event', 'b', 'UTC', 1, 1)", {}, "",
         "SELECT all_day, priority, status FROM items WHERE id = 'i2'",
         Json::parse(R"([{"all_day":0,"priority":"medium","status":"pending"}])")},
        {"every allowed item value", item, {"event", "t", 1, "high", "cancelled"}, "", "SELECT count(*) AS n FROM items",
         Json::parse(R"([{"n":2}])")},
        {"item_type", item, {"note", "t", 0, "low", "pending"}, "CHECK constraint failed", counts, unchanged},
        {"all_day 2", item, {"task", "t", 2, "low", "pending"}, "CHECK constraint failed", counts, unchanged},
        {"priority", item, {"task", "t", 0, "urgent", "pending"}, "CHECK constraint failed", counts, unchanged},
        {"item status 'done'", item, {"task", "t", 0, "low", "done"}, "CHECK constraint failed", counts, unchanged},
        {"item without title", item, {"task", nullptr, 0, "low", "pending"}, "NOT NULL constraint failed", counts,
         unchanged},
        {"reminder status", reminder, {"i1", "late"}, "CHECK constraint failed", counts, unchanged},
        {"reminder of a missing item", reminder, {"nope", "pending"}, "FOREIGN KEY constraint failed", counts, unchanged},
        {"session of a missing item", session, {"nope", "focus", "running"}, "FOREIGN KEY constraint failed", counts,
         unchanged},
        {"session mode", session, {nullptr, "nap", "running"}, "CHECK constraint failed", counts, unchanged},
        {"session status", session, {nullptr, "focus", "done"}, "CHECK constraint failed", counts, unchanged},
        {"browser is_default", browser, {2, 0}, "CHECK constraint failed", counts, unchanged},
        {"browser detected", browser, {0, 2}, "CHECK constraint failed", counts, unchanged},
        {"target_type", target, {"web", nullptr, nullptr, 0}, "CHECK constraint failed", counts, unchanged},
        {"favorite", target, {"app", nullptr, nullptr, 2}, "CHECK constraint failed", counts, unchanged},
        {"target of a missing browser", target, {"app", "nope", nullptr, 0}, "FOREIGN KEY constraint failed", counts,
         unchanged},
        {"target in a missing category", target, {"app", nullptr, "nope", 0}, "FOREIGN KEY constraint failed", counts,
         unchanged},
        {"account of a missing target", profile, {"nope", "vault:2", 0}, "FOREIGN KEY constraint failed", counts,
         unchanged},
        {"account reference used twice", profile, {"t2", "vault:1", 0}, "UNIQUE constraint failed", counts, unchanged},
        {"account is_default", profile, {"t2", "vault:2", 2}, "CHECK constraint failed", counts, unchanged},
        {"category under a missing parent", category, {"nope"}, "FOREIGN KEY constraint failed", counts, unchanged},
        {"item key used twice", "INSERT INTO items (id, item_type, title, timezone, created_at, updated_at) "
                                "VALUES ('i1', 'task', 'b', 'UTC', 1, 1)", {}, "UNIQUE constraint failed", counts,
         unchanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string url = database_url(folder.path());
        auto service = make_sql_service(url, migrations());
        Db db(*service, url);
        ASSERT_TRUE(db.load().ok);
        for (const char* statement : kWorkspace) db.ok_execute(statement);
        // A null values is sent as an empty array, for statements that take no parameters.
        const auto outcome = db.execute(c.statement, c.values.is_null() ? Json::array() : c.values);
        if (c.error.empty()) {
            EXPECT_TRUE(outcome.ok) << outcome.error;
        } else {
            EXPECT_FALSE(outcome.ok);
            EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
        }
        EXPECT_EQ(db.ok_select(c.check), c.expected);
        // After every case, allowed or refused, no row may point at a missing parent.
        EXPECT_EQ(db.ok_select("PRAGMA foreign_key_check"), Json::array());
    }
}

}  // namespace
