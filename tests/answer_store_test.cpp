// The side door for large answers: who may fetch an answer, and how often.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "bridge/streamed_answer.h"
#include "bridge/answer_store.h"

using namespace quillharbor;
using bridge::StreamedAnswer;

namespace {

// The 64-character launch key the store is built with; the cases below vary its content and its
// length to show that the whole key has to match.
const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The one origin from which a fetch is accepted.
const std::string kOrigin(config::kPageOrigin);
// One refusal text covers a wrong origin, a missing origin and a wrong or short key, as every
// refused case in the first table expects it.
const std::string kRefused = "answer refused: the request does not come from the packaged page";
const std::string kUnknown = "answer refused: no answer waits under this id";

// Builds an answer that is already finished, so a take hands it over complete and a read sees the
// whole text.
std::shared_ptr<StreamedAnswer> written(const std::string& text) {
    auto answer = std::make_shared<StreamedAnswer>();
    answer->append(text);
    answer->finish();
    return answer;
}

// Each case uses a fresh store holding one kept answer, so a refusal in one case cannot hide a
// fault in another.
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
        bridge::AnswerStore store(kKey, kOrigin);
        const std::string id = store.keep(written("{}"));
        // An unknown id is 64 'a' characters, the same length as a real id, so this case differs
        // from the valid fetch only in the id not being kept.
        auto taken = store.take({c.origin, c.key, c.known_id ? id : std::string(64, 'a')});
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error(), c.error);
        // A refusal costs the page nothing: the answer still waits for the real fetch.
        EXPECT_TRUE(store.take({kOrigin, kKey, id}));
    }
}

// A successful take removes the id, and forget_all drops every id not yet taken.
TEST(AnswerStore, AnIdServesOneFetchAndIsGoneWithThePage) {
    bridge::AnswerStore store(kKey, kOrigin);
    const std::string first = store.keep(written("[1]"));
    const std::string second = store.keep(written("[2]"));
    // Each id is 64 characters long, and two keeps give two different ids.
    EXPECT_EQ(first.size(), 64u);
    EXPECT_NE(first, second);

    auto taken = store.take({kOrigin, kKey, first});
    ASSERT_TRUE(taken);
    char text[8];
    // read(offset, buffer, size, {}) gives the count of bytes copied: "[1]" is 3 bytes, so the
    // read at 0 gives 3 and the read at offset 3 gives 0, which means the end.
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
    // kept() counts the answers still waiting for a fetch.
    EXPECT_EQ(store.kept(), 0u);
}

// The answer is taken while it still has only part of its text; failing it afterwards makes its id
// valid for exactly one more take, which carries the failure text.
TEST(AnswerStore, AnAnswerThatBrokeOffIsHandedOnceMoreForItsFailure) {
    bridge::AnswerStore store(kKey, kOrigin);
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

// The whole text of an answer, read as the web view reads it.
std::string read_all(StreamedAnswer& answer) {
    std::string text;
    char piece[64];
    // Each read starts at the count of bytes already collected, in pieces of up to 64 bytes; an
    // empty result or a read of 0 bytes ends the loop.
    while (auto read = answer.read(text.size(), piece, sizeof piece, {})) {
        if (*read == 0) break;
        text.append(piece, *read);
    }
    return text;
}

// Forty answers are kept, the later twenty are taken in reverse order, and forget_all then
// abandons only the twenty that were never taken.
TEST(AnswerStore, EveryAnswerWaitsForItsFetchHoweverManyThereAreUntilItsPageIsGone) {
    bridge::AnswerStore store(kKey, kOrigin);
    std::vector<std::shared_ptr<StreamedAnswer>> answers;
    std::vector<std::string> ids;
    for (int i = 0; i < 40; ++i) {
        answers.push_back(written("[" + std::to_string(i) + "]"));
        ids.push_back(store.keep(answers.back()));
    }
    // A page busy for a while fetches them late, and in another order.
    for (int i = 39; i >= 20; --i) {
        auto taken = store.take({kOrigin, kKey, ids[i]});
        ASSERT_TRUE(taken) << i;
        EXPECT_EQ(read_all(**taken), "[" + std::to_string(i) + "]");
    }
    store.forget_all();
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(store.take({kOrigin, kKey, ids[i]})) << i;
        EXPECT_TRUE(answers[i]->abandoned()) << i;
    }
    // Answer 39 was taken before forget_all, so it is not abandoned.
    EXPECT_FALSE(answers[39]->abandoned());
    // An answer that arrives for the page that is gone is not kept for long.
    auto late = written("[]");
    // The answer is abandoned before it is kept: keep still returns an id, but take refuses it and
    // kept() stays at 0.
    late->abandon();
    const std::string late_id = store.keep(late);
    EXPECT_FALSE(store.take({kOrigin, kKey, late_id}));
    EXPECT_EQ(store.kept(), 0u);
}

// Polls a condition another thread brings about, for at most 20 s.
bool eventually(const std::function<bool()>& condition) {
    // The deadline is 20 s, checked between polls 1 ms apart.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Both answers share a budget of 100 bytes. The earlier one holds 80 bytes, so the 4 × 10 bytes
// appended to the waiting one cannot all fit and its writer blocks. Each case wakes it a different
// way.
TEST(AnswerStore, AWriterOverTheBudgetWaitsUntilAnAnswerIsFetchedOrAbandonedOrTheProgramQuits) {
    struct Case {
        const char* what;
        std::function<void(bridge::AnswerStore&, bridge::AnswerBudget&, const std::string& earlier,
                           const std::string& waiting)>
            wake;
        // False for the cases that abandon: then the waiting answer must end abandoned and hand
        // its bytes back to the budget.
        bool complete;  // the waiting answer is still there, whole, for its fetch
    };
    const std::vector<Case> cases = {
        {"the page fetches an earlier answer",
         [](auto& store, auto&, const auto& earlier, const auto&) { ASSERT_TRUE(store.take({kOrigin, kKey, earlier})); },
         true},
        {"the page fetches the waiting answer",
         [](auto& store, auto&, const auto&, const auto& waiting) { ASSERT_TRUE(store.take({kOrigin, kKey, waiting})); },
         true},
        {"the page's life ends", [](auto& store, auto&, const auto&, const auto&) { store.forget_all(); }, false},
        {"the service learns that the page is gone", [](auto&, auto& budget, const auto&, const auto&) { budget.abandon_all(); },
         false},
        {"the service closes", [](auto&, auto& budget, const auto&, const auto&) { budget.set_closing(true); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto budget = std::make_shared<bridge::AnswerBudget>(100);
        bridge::AnswerStore store(kKey, kOrigin);
        auto earlier = std::make_shared<StreamedAnswer>(budget);
        earlier->append(std::string(80, 'e'));
        earlier->finish();
        const std::string earlier_id = store.keep(earlier);
        auto waiting = std::make_shared<StreamedAnswer>(budget);
        const std::string waiting_id = store.keep(waiting);
        // The appends block, so they run on their own thread while this thread carries out the
        // wake.
        std::thread writer([&] {
            for (int i = 0; i < 4; ++i) waiting->append(std::string(10, 'w'));
            waiting->finish();
        });
        // The wake is applied only once the budget reports the writer as blocked; otherwise the
        // wake could come before the block and the case would prove nothing.
        ASSERT_TRUE(eventually([&] { return budget->writers_waiting() == 1; }));
        EXPECT_FALSE(waiting->finished());
        c.wake(store, *budget, earlier_id, waiting_id);
        // The join returns only if the wake released the blocked writer.
        writer.join();
        EXPECT_EQ(budget->writers_waiting(), 0u);
        if (c.complete) {
            EXPECT_EQ(read_all(*waiting), std::string(40, 'w'));
        } else {
            EXPECT_TRUE(waiting->abandoned());
            // After abandoning, the budget counts no bytes for either answer.
            EXPECT_EQ(budget->waiting_bytes(), 0u);
        }
    }
}

}  // namespace
