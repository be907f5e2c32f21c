// How answers cross to the page, without a web view: the envelope of each form of answer, and
// what the side door answers a request with.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/answer.h"
#include "bridge/side_door.h"
#include "bridge/streamed_answer.h"
#include "config/app_config.h"

using namespace quillharbor;
using bridge::Outcome;
using bridge::StreamedAnswer;
using Json = nlohmann::ordered_json;

namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kOrigin(config::kPageOrigin);

std::shared_ptr<StreamedAnswer> written(const std::string& text) {
    auto answer = std::make_shared<StreamedAnswer>();
    answer->append(text);
    answer->finish();
    return answer;
}

// What the page's bridge is handed for one answer.
std::vector<std::string> sent_for(bridge::AnswerDesk& desk, Outcome outcome) {
    std::vector<std::string> sent;
    desk.answer(std::move(outcome), [&](std::string text) { sent.push_back(std::move(text)); });
    return sent;
}

TEST(BridgeAnswer, EachFormOfAnswerGetsItsEnvelopeOnce) {
    struct Case {
        const char* what;
        Outcome outcome;
        std::string envelope;
    };
    const std::vector<Case> cases = {
        {"a value", Outcome::success(Json{{"a", 1}, {"b", "写"}}), R"({"ok":true,"value":{"a":1,"b":"写"}})"},
        {"no value", Outcome::success(), R"({"ok":true,"value":null})"},
        {"text written by the command", Outcome::written("[1,2]"), R"({"ok":true,"value":[1,2]})"},
        {"rows as tables", Outcome::written(R"([{"columns":["x"],"rows":[[1]]}])", Outcome::Form::tables),
         R"({"ok":true,"tables":[{"columns":["x"],"rows":[[1]]}]})"},
        {"a failure", Outcome::failure("database error: no such table: t (code 1)"),
         R"j({"ok":false,"error":"database error: no such table: t (code 1)"})j"},
        // Text from a damaged file still reaches the page, its broken bytes replaced.
        {"invalid UTF-8", Outcome::success(Json(std::string("a\xff") + "b")), "{\"ok\":true,\"value\":\"a\xEF\xBF\xBD" "b\"}"},
    };
    bridge::AnswerDesk desk(kKey, kOrigin);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto sent = sent_for(desk, c.outcome);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], c.envelope);
    }
    EXPECT_EQ(desk.store().kept(), 0u);
}

TEST(BridgeAnswer, AStreamedAnswerIsFetchedOnceThroughTheSideDoorUnderTheIdItsReplyNames) {
    bridge::AnswerDesk desk(kKey, kOrigin);
    auto answer = std::make_shared<StreamedAnswer>();
    answer->append(R"({"ok":true,"tables":[)");
    const auto sent = sent_for(desk, Outcome::streamed(answer));
    ASSERT_EQ(sent.size(), 1u);
    const Json reply = Json::parse(sent[0]);
    EXPECT_EQ(reply["ok"], true);
    const std::string id = reply["fetch"];
    EXPECT_EQ(id.size(), 64u);

    const auto fetch = [&](std::string method, std::string path, std::optional<std::string> claimed,
                           std::optional<std::string> body) {
        return bridge::answer_side_door({std::move(method), std::move(path), kOrigin, std::move(claimed), std::move(body)},
                                        desk.store());
    };
    const std::string refused = R"({"ok":false,"error":"answer refused: the request does not come from the packaged page"})";
    struct Refusal {
        const char* what;
        bridge::SideDoorReply reply;
        unsigned status;
        std::string text;
    };
    const std::vector<Refusal> refusals = {
        {"a GET", fetch("GET", "/answer/" + id, std::nullopt, kKey), 404, R"({"ok":false,"error":"not found"})"},
        {"another path", fetch("POST", "/other/" + id, std::nullopt, kKey), 404, R"({"ok":false,"error":"not found"})"},
        {"no key", fetch("POST", "/answer/" + id, std::nullopt, std::nullopt), 403, refused},
        {"a wrong key", fetch("POST", "/answer/" + id, std::nullopt, std::string(64, '0')), 403, refused},
        {"an Origin header of another page", fetch("POST", "/answer/" + id, "https://example.com", kKey), 403, refused},
        {"an unknown id", fetch("POST", "/answer/" + std::string(64, 'a'), kOrigin, kKey), 403,
         R"({"ok":false,"error":"answer refused: no answer waits under this id"})"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.reply.status, r.status);
        EXPECT_EQ(r.reply.text, r.text);
        EXPECT_EQ(r.reply.answer, nullptr);
    }

    // The real fetch gets the answer itself, still being written; a second one gets nothing.
    const auto taken = fetch("POST", "/answer/" + id, kOrigin, kKey);
    EXPECT_EQ(taken.status, 200u);
    EXPECT_EQ(taken.answer, answer);
    answer->append("]}");
    answer->finish();
    const auto again = fetch("POST", "/answer/" + id, kOrigin, kKey);
    EXPECT_EQ(again.status, 403u);
    EXPECT_EQ(again.answer, nullptr);
}

TEST(BridgeAnswer, AFailureOfAStreamedAnswerReachesThePageAsItsEnvelopeAndAReloadForgetsTheRest) {
    bridge::AnswerDesk desk(kKey, kOrigin);
    auto failed = std::make_shared<StreamedAnswer>();
    failed->append(R"({"ok":true,"tables":[)");
    failed->fail("database error: integer overflow (code 1)");
    const std::string failed_id = Json::parse(sent_for(desk, Outcome::streamed(failed)).at(0))["fetch"];
    const auto reply = bridge::answer_side_door({"POST", "/answer/" + failed_id, kOrigin, kOrigin, kKey}, desk.store());
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.text, R"j({"ok":false,"error":"database error: integer overflow (code 1)"})j");

    auto unread = written(R"({"ok":true,"value":1})");
    const std::string unread_id = Json::parse(sent_for(desk, Outcome::streamed(unread)).at(0))["fetch"];
    desk.end_page_life();
    EXPECT_TRUE(unread->abandoned());
    EXPECT_EQ(bridge::answer_side_door({"POST", "/answer/" + unread_id, kOrigin, std::nullopt, kKey}, desk.store()).status,
              403u);
}

}  // namespace
