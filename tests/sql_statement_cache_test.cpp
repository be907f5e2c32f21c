// The statements a connection keeps prepared: how they come back, and which ones stay.
#include <sqlite3.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "services/sql_statement_cache.h"

using quillharbor::services::StatementCache;

namespace {

class StatementCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
    void TearDown() override {
        cache_.clear();
        EXPECT_EQ(sqlite3_close(db_), SQLITE_OK) << "a statement outlived the cache";
    }

    std::unique_ptr<StatementCache::Kept> prepared(const std::string& text) {
        auto kept = std::make_unique<StatementCache::Kept>();
        EXPECT_EQ(sqlite3_prepare_v2(db_, text.c_str(), -1, &kept->statement.handle, nullptr), SQLITE_OK);
        return kept;
    }

    sqlite3* db_ = nullptr;
    StatementCache cache_{2};
};

TEST_F(StatementCacheTest, AStatementComesBackResetAndWithoutTheValuesOfItsLastRun) {
    const std::string text = "SELECT $1 AS a FROM (SELECT 1 UNION ALL SELECT 2)";
    auto kept = prepared(text);
    sqlite3_bind_text(kept->statement.handle, 1, "secret", -1, SQLITE_TRANSIENT);
    // Given back in the middle of its rows, as a run cut short or failing leaves it.
    ASSERT_EQ(sqlite3_step(kept->statement.handle), SQLITE_ROW);
    cache_.give_back(text, 0, std::move(kept));

    auto again = cache_.take(text, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(sqlite3_stmt_busy(again->statement.handle));
    char* expanded = sqlite3_expanded_sql(again->statement.handle);
    ASSERT_NE(expanded, nullptr);
    EXPECT_EQ(std::string(expanded).find("secret"), std::string::npos) << expanded;
    sqlite3_free(expanded);
    // Out of the cache while it is lent.
    EXPECT_EQ(cache_.take(text, 0), nullptr);
}

TEST_F(StatementCacheTest, AKeptStatementMeetsTheProgressHandlerOnlyWhereAFreshOneWould) {
    int looks = 0;
    sqlite3_progress_handler(
        db_, 100, [](void* count) { return ++*static_cast<int*>(count), 0; }, &looks);
    // A handful of steps a run: fresh, it never reaches the handler.
    const std::string text = "SELECT 1 AS one";
    cache_.give_back(text, 0, prepared(text));
    for (int run = 0; run < 200; ++run) {
        auto kept = cache_.take(text, 0);
        ASSERT_NE(kept, nullptr);
        while (sqlite3_step(kept->statement.handle) == SQLITE_ROW) {
        }
        cache_.give_back(text, 0, std::move(kept));
    }
    EXPECT_EQ(looks, 0);
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

TEST_F(StatementCacheTest, KeepsTheMostRecentlyUsedEachUnderTheRulesItWasPreparedWith) {
    cache_.give_back("SELECT 1", 0, prepared("SELECT 1"));
    cache_.give_back("SELECT 2", 0, prepared("SELECT 2"));
    // Used again, so the other is the one to go.
    cache_.give_back("SELECT 1", 0, cache_.take("SELECT 1", 0));
    cache_.give_back("SELECT 3", 1, prepared("SELECT 3"));
    EXPECT_EQ(cache_.size(), 2u);
    EXPECT_EQ(cache_.take("SELECT 2", 0), nullptr);
    EXPECT_EQ(cache_.take("SELECT 3", 0), nullptr) << "kept under other rules";
    EXPECT_NE(cache_.take("SELECT 3", 1), nullptr);
    EXPECT_NE(cache_.take("SELECT 1", 0), nullptr);

    // A long text is not kept at all.
    const std::string long_text = "SELECT 1" + std::string(StatementCache::kMaxTextBytes, ' ');
    cache_.give_back(long_text, 0, prepared(long_text));
    EXPECT_EQ(cache_.take(long_text, 0), nullptr);
    EXPECT_EQ(cache_.size(), 0u);
}

}  // namespace
