// The side door for large answers: who may fetch an answer, and how often.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "services/streamed_answer.h"
#include "shell/answer_store.h"

using namespace quillharbor;
using services::StreamedAnswer;

namespace {

// A 64-character launch key; the cases below vary its content and length against it.
const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kOrigin(config::kPageOrigin);
// Two separate texts, so a test can tell a refused origin or key from an id that is absent or
// already used up.
const std::string kRefused = "answer refused: the request does not come from the packaged page";
const std::string kUnknown = "answer refused: no answer waits under this id";

// An answer whose whole text is already appended and marked finished.
std::shared_ptr<StreamedAnswer> written(const std::string& text) {
    auto answer = std::make_shared<StreamedAnswer>();
    answer->append(text);
    answer->finish();
    return answer;
}

// Origin and key are checked before the id. With either one wrong, a valid id still gets kRefused,
// and only with both right does an unknown id get kUnknown. The key must match in full, so neither
// zeros of the same length nor a 63-character prefix passes.
TEST(AnswerStore, OnlyThePackagedPageWithTheLaunchKeyFetchesAKeptAnswer) {
    struct Case {
        const char* what;
        std::string origin;
        std::string key;
        bool known_id;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"another origin", "quillharbor://ipc.localhost", kKey, true, kRefused},
        {"a web page", "https://example.com", kKey, true, kRefused},
        {"no origin", "", kKey, true, kRefused},
        {"no key", kOrigin, "", true, kRefused},
        {"a wrong key of the same length", kOrigin, std::string(64, '0'), true, kRefused},
        {"the key cut short", kOrigin, kKey.substr(0, 63), true, kRefused},
        {"an unknown id", kOrigin, kKey, false, kUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        shell::AnswerStore store(kKey, kOrigin);
        const std::string id = store.keep(written("{}"));
        auto taken = store.take({c.origin, c.key, c.known_id ? id : std::string(64, 'a')});
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error(), c.error);
        // A refusal costs the page nothing: the answer still waits for the real fetch.
        EXPECT_TRUE(store.take({kOrigin, kKey, id}));
    }
}

// keep returns a distinct 64-character id for each answer. A finished answer can be taken once,
// after which its id is unknown, and forget_all drops whatever is still kept.
TEST(AnswerStore, AnIdServesOneFetchAndIsGoneWithThePage) {
    shell::AnswerStore store(kKey, kOrigin);
    const std::string first = store.keep(written("[1]"));
    const std::string second = store.keep(written("[2]"));
    EXPECT_EQ(first.size(), 64u);
    EXPECT_NE(first, second);

    auto taken = store.take({kOrigin, kKey, first});
    ASSERT_TRUE(taken);
    char text[8];
    // read returns the number of bytes copied from the given offset: 3 for "[1]" from offset 0,
    // and 0 at offset 3, the end.
    EXPECT_EQ((*taken)->read(0, text, sizeof text, {}), 3u);
    EXPECT_EQ((*taken)->read(3, text, sizeof text, {}), 0u);
    auto again = store.take({kOrigin, kKey, first});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), kUnknown);

    // A reload: what the old page was promised is no longer there.
    store.forget_all();
    auto after_reload = store.take({kOrigin, kKey, second});
    ASSERT_FALSE(after_reload);
    EXPECT_EQ(after_reload.error(), kUnknown);
    EXPECT_EQ(store.kept(), 0u);
}

// An answer taken while still being written keeps its id. Once it fails, one more take hands it
// out so the page can read the failure, and after that the id is gone.
TEST(AnswerStore, AnAnswerThatBrokeOffIsHandedOnceMoreForItsFailure) {
    shell::AnswerStore store(kKey, kOrigin);
    auto answer = std::make_shared<StreamedAnswer>();
    answer->append("{\"ok\":true,\"value\":[");
    const std::string id = store.keep(answer);
    ASSERT_TRUE(store.take({kOrigin, kKey, id}));
    answer->fail("database error: integer overflow (code 1)");

    auto failure = store.take({kOrigin, kKey, id});
    ASSERT_TRUE(failure);
    EXPECT_EQ((*failure)->failure(), "database error: integer overflow (code 1)");
    EXPECT_FALSE(store.take({kOrigin, kKey, id}));
}

TEST(AnswerStore, APageThatStopsFetchingLosesItsOldestAnswersFirst) {
    shell::AnswerStore store(kKey, kOrigin);
    std::vector<std::string> ids;
    // Two more than kMaxKept: the two oldest are dropped while the count stays at kMaxKept, and
    // ids[2] and the newest remain.
    for (std::size_t i = 0; i < shell::AnswerStore::kMaxKept + 2; ++i) ids.push_back(store.keep(written("[]")));
    EXPECT_EQ(store.kept(), shell::AnswerStore::kMaxKept);
    EXPECT_FALSE(store.take({kOrigin, kKey, ids[0]}));
    EXPECT_FALSE(store.take({kOrigin, kKey, ids[1]}));
    EXPECT_TRUE(store.take({kOrigin, kKey, ids[2]}));
    EXPECT_TRUE(store.take({kOrigin, kKey, ids.back()}));
}

}  // namespace
