// How answers cross to the page, without a web view: the envelope of each form of answer, when
// a streamed answer goes whole and when through the side door, and what the side door answers.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
// The Content-Type the bridge's side-door requests carry.
const std::string kKeyed = "text/plain;charset=UTF-8;key=" + kKey;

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
    bridge::AnswerDesk desk(kKey, kOrigin, {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto sent = sent_for(desk, c.outcome);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], c.envelope);
    }
    EXPECT_EQ(desk.store().kept(), 0u);
}

// A text answer is written into its envelope by hand: byte for byte what the JSON library
// writes of the same envelope, for every character that must be escaped and every one that
// must not.
TEST(BridgeAnswer, ATextAnswerIsWrittenAsTheLibraryWritesIt) {
    std::string every_byte;
    for (int c = 1; c < 0x80; ++c) every_byte.push_back(static_cast<char>(c));
    const std::vector<std::pair<const char*, std::string>> texts = {
        {"empty", ""},
        {"every ASCII byte", every_byte},
        {"a NUL inside", std::string("a\0b", 3)},
        {"quotes and backslashes at both ends", "\"\\x\\\""},
        {"Chinese, an emoji and a line separator", "恢复前-\xF0\x9F\x98\x80\xE2\x80\xA8"},
        {"a backup file's text", R"({"format":"qhb-encrypted-v1","salt":"c2FsdA==","ciphertext":"QUJD+/9="})" "\n"},
        {"a long run between escapes", std::string(100000, 'A') + "\"" + std::string(100000, '\x7f')},
    };
    bridge::AnswerDesk desk(kKey, kOrigin, {});
    for (const auto& [what, text] : texts) {
        SCOPED_TRACE(what);
        Json envelope = Json::object();
        envelope["ok"] = true;
        envelope["value"] = text;
        const auto sent = sent_for(desk, Outcome::success(Json(text)));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], envelope.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

// Answers longer than this go through the side door in the tests below.
constexpr std::size_t kWholeBytes = 8;

TEST(BridgeAnswer, AStreamedAnswerIsFetchedOnceThroughTheSideDoorUnderTheIdItsReplyNames) {
    bridge::AnswerDesk desk(kKey, kOrigin, {}, kWholeBytes);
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
        return bridge::answer_side_door({std::move(method), std::move(path), kOrigin, std::move(claimed), kKeyed, std::move(body)},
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

TEST(BridgeAnswer, AStreamedAnswerThatBreaksOffWhileItIsReadTellsWhyAndAReloadForgetsTheRest) {
    bridge::AnswerDesk desk(kKey, kOrigin, {}, kWholeBytes);
    auto failed = std::make_shared<StreamedAnswer>();
    failed->append(R"({"ok":true,"tables":[)");
    const std::string failed_id = Json::parse(sent_for(desk, Outcome::streamed(failed)).at(0))["fetch"];
    const auto fetch = [&] {
        return bridge::answer_side_door({"POST", "/answer/" + failed_id, kOrigin, kOrigin, kKeyed, kKey}, desk.store());
    };
    EXPECT_EQ(fetch().answer, failed);
    // It breaks off while it is read: the page's second fetch learns why.
    failed->fail("database error: integer overflow (code 1)");
    const auto reply = fetch();
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.text, R"j({"ok":false,"error":"database error: integer overflow (code 1)"})j");

    auto unread = written(R"({"ok":true,"value":1})");
    const std::string unread_id = Json::parse(sent_for(desk, Outcome::streamed(unread)).at(0))["fetch"];
    desk.end_page_life();
    EXPECT_TRUE(unread->abandoned());
    EXPECT_EQ(bridge::answer_side_door({"POST", "/answer/" + unread_id, kOrigin, std::nullopt, kKeyed, kKey}, desk.store()).status,
              403u);
}

// The main thread's queue: jobs posted from the writer's thread wait until the test runs them.
class MainQueue {
public:
    bridge::AnswerDesk::PostToMain poster() {
        return [this](std::function<void()> job) {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            posted_.notify_all();
        };
    }

    // Runs what is posted until `done` holds, for at most 20 s.
    bool run_until(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            std::deque<std::function<void()>> jobs;
            {
                std::unique_lock lock(mutex_);
                if (!posted_.wait_until(lock, until, [&] { return !jobs_.empty(); })) return done();
                jobs.swap(jobs_);
            }
            for (auto& job : jobs) job();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> jobs_;
};

TEST(BridgeAnswer, AStreamedAnswerGoesWholeInItsReplyWhenItEndsBeforeItIsTooLargeOrItsWriterWaits) {
    const std::string open = R"({"ok":true,"tables":[{"columns":["x"],"rows":[)";
    struct Case {
        const char* what;
        std::size_t budget;
        // What the writer does after the desk was handed the answer.
        std::function<void(StreamedAnswer&)> write;
        // What the page is handed: the whole text, a failure, or an id to fetch.
        std::string sent;  // "fetch" for an id
    };
    const std::vector<Case> cases = {
        {"it ends well", 1u << 20,
         [&](StreamedAnswer& a) {
             a.append("[1],[2]]}]}");
             a.finish();
         },
         open + "[1],[2]]}]}"},
        {"it fails", 1u << 20,
         [](StreamedAnswer& a) {
             a.append("[1],");
             a.fail("database error: integer overflow (code 1)");
         },
         R"j({"ok":false,"error":"database error: integer overflow (code 1)"})j"},
        {"it grows beyond what goes whole", 1u << 20,
         [](StreamedAnswer& a) {
             a.append(std::string(300, '1'));
             a.append("]}]}");
             a.finish();
         },
         "fetch"},
        // The budget is spent: only a fetch lets the writer go on.
        {"its writer waits for the page", 80,
         [](StreamedAnswer& a) {
             for (int i = 0; i < 10; ++i) a.append("[1111111],");
             a.append("[0]]}]}");
             a.finish();
         },
         "fetch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MainQueue queue;
        bridge::AnswerDesk desk(kKey, kOrigin, queue.poster(), 256);
        auto budget = std::make_shared<bridge::AnswerBudget>(c.budget);
        auto answer = std::make_shared<StreamedAnswer>(budget);
        answer->append(open);
        std::vector<std::string> sent;
        desk.answer(Outcome::streamed(answer), [&](std::string text) { sent.push_back(std::move(text)); });
        // Nothing yet: the answer may still end soon.
        EXPECT_TRUE(sent.empty());
        std::thread writer([&] { c.write(*answer); });
        ASSERT_TRUE(queue.run_until([&] { return !sent.empty(); }));
        ASSERT_EQ(sent.size(), 1u);
        if (c.sent != "fetch") {
            writer.join();
            EXPECT_EQ(sent[0], c.sent);
            EXPECT_EQ(desk.store().kept(), 0u);
            EXPECT_EQ(budget->waiting_bytes(), 0u);
            continue;
        }
        // The rest comes through the side door, whole, however far the writer was.
        const std::string id = Json::parse(sent[0]).at("fetch");
        auto fetched = bridge::answer_side_door({"POST", "/answer/" + id, kOrigin, std::nullopt, kKeyed, kKey}, desk.store());
        ASSERT_EQ(fetched.answer, answer);
        writer.join();
        std::string text;
        char piece[64];
        while (auto read = answer->read(text.size(), piece, sizeof piece, {})) {
            if (*read == 0) break;
            text.append(piece, *read);
        }
        EXPECT_NO_THROW(Json::parse(text));
        EXPECT_EQ(text.substr(0, open.size()), open);
    }
}

TEST(BridgeAnswer, AnAnswerNotYetHandedToAPageThatIsGoneEndsAndLetsItsWriterGo) {
    MainQueue queue;
    bridge::AnswerDesk desk(kKey, kOrigin, queue.poster(), 1u << 20);
    auto budget = std::make_shared<bridge::AnswerBudget>(1u << 20);
    auto answer = std::make_shared<StreamedAnswer>(budget);
    answer->append(R"({"ok":true,"value":[)");
    std::vector<std::string> sent;
    desk.answer(Outcome::streamed(answer), [&](std::string text) { sent.push_back(std::move(text)); });
    desk.end_page_life();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], R"({"ok":false,"error":"the page that asked for this answer is gone"})");
    EXPECT_TRUE(answer->abandoned());
    EXPECT_EQ(budget->waiting_bytes(), 0u);
    // What the writer still writes is dropped, and nothing more is sent.
    answer->append("1]}");
    answer->finish();
    EXPECT_TRUE(queue.run_until([] { return true; }));
    EXPECT_EQ(sent.size(), 1u);
}

}  // namespace

namespace {

// A request too large for a message comes as a body, read and bounded as a message is; the
// router then checks its origin and launch key as for a message.
TEST(BridgeAnswer, ARequestSentAsABodyIsReadAsAMessageIsAndCarriesTheOriginOfItsPage) {
    bridge::AnswerStore store(kKey, kOrigin);
    const std::string content(3u << 20, 'x');
    const std::string message = R"({"name":"write_backup_file","args":{"path":"/b","content":")" + content +
                                R"("},"key":")" + kKey + R"("})";
    const std::string malformed = R"({"ok":false,"error":"malformed bridge request"})";
    struct Case {
        const char* what;
        std::string method;
        std::optional<std::string> claimed;
        std::optional<std::string> body;
        unsigned status;
        std::string text;                   // of a refusal at the door
        std::optional<std::string> origin;  // of a request handed on
    };
    const std::vector<Case> cases = {
        {"the page's request", "POST", kOrigin, message, 200, "", kOrigin},
        {"without an Origin header", "POST", std::nullopt, message, 200, "", kOrigin},
        // Handed on without an origin: the router refuses it as it refuses a foreign message.
        {"another page's Origin header", "POST", "https://example.com", message, 200, "", ""},
        {"a GET", "GET", kOrigin, message, 404, R"({"ok":false,"error":"not found"})", std::nullopt},
        {"no body, or one over the limit", "POST", kOrigin, std::nullopt, 400, malformed, std::nullopt},
        {"nested too deep", "POST", kOrigin,
         R"({"name":"x","args":{"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}}", 400, malformed,
         std::nullopt},
        {"not a message", "POST", kOrigin, "[1]", 400, malformed, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = bridge::answer_side_door({c.method, "/request", kOrigin, c.claimed, kKeyed, c.body}, store);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.text, c.text);
        ASSERT_EQ(reply.request.has_value(), c.origin.has_value());
        if (!reply.request) continue;
        EXPECT_EQ(reply.request->origin, *c.origin);
        EXPECT_EQ(reply.request->name, "write_backup_file");
        EXPECT_EQ(reply.request->key, kKey);
        EXPECT_EQ(reply.request->args["content"], content);
    }
    // The shell reads a request's body as far as a message may be long, an answer's key no further.
    EXPECT_EQ(bridge::side_door_body_limit("/request"), bridge::kMaxRequestBytes);
    EXPECT_EQ(bridge::side_door_body_limit("/answer/" + std::string(64, 'a')), bridge::kMaxFetchBodyBytes);
}

// The web view ends the program when a body holding a Blob is asked for, and any script of the
// page may post one: a body is read only for a request whose Content-Type names the launch key,
// and one without is refused before its body is looked at.
TEST(BridgeAnswer, OnlyARequestThatNamesTheLaunchKeyInItsContentTypeHasItsBodyRead) {
    bridge::AnswerStore store(kKey, kOrigin);
    struct Case {
        const char* what;
        std::string method;
        std::string content_type;
        bool read;
    };
    const std::vector<Case> cases = {
        {"the bridge's own", "POST", kKeyed, true},
        {"the key alone", "POST", "text/plain;key=" + kKey, true},
        {"spaces and another case", "POST", "text/plain; charset=utf-8 ;  KEY=" + kKey + " ", true},
        {"no Content-Type", "POST", "", false},
        {"a plain text's", "POST", "text/plain;charset=UTF-8", false},
        {"a wrong key", "POST", "text/plain;key=" + std::string(64, '0'), false},
        {"the key cut short", "POST", "text/plain;key=" + kKey.substr(1), false},
        {"the key twice", "POST", "text/plain;key=" + kKey + ";key=" + kKey, false},
        {"the key as the type", "POST", kKey, false},
        {"the key under another name", "POST", "text/plain;monkey=" + kKey, false},
        {"a GET", "GET", kKeyed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& path : std::vector<std::string>{"/request", "/answer/" + std::string(64, 'a')}) {
            SCOPED_TRACE(path);
            const bridge::SideDoorRequest request{c.method, path, kOrigin, kOrigin, c.content_type, std::nullopt};
            EXPECT_EQ(bridge::side_door_body_wanted(request, store), c.read);
            if (c.read || c.method != "POST") continue;
            const auto reply = bridge::answer_side_door(request, store);
            EXPECT_EQ(reply.status, 403u);
            EXPECT_EQ(reply.text, std::string(R"({"ok":false,"error":")") + (path == "/request" ? "request" : "answer") +
                                      R"( refused: the request does not come from the packaged page"})");
            EXPECT_FALSE(reply.request.has_value());
            EXPECT_EQ(reply.answer, nullptr);
        }
    }
}

}  // namespace

namespace {

// A request's body in pieces: each piece is read and kept under the request's id, and the last
// one hands on the whole text, read and bounded as a whole body is.
class RequestInPieces : public ::testing::Test {
protected:
    bridge::AnswerStore store{kKey, kOrigin};
    bridge::RequestPieces pieces{kOrigin, 1u << 20};

    bridge::SideDoorReply post(const std::string& path, std::optional<std::string> body,
                               std::optional<std::string> claimed = kOrigin, const std::string& type = kKeyed) {
        return bridge::answer_side_door({"POST", path, kOrigin, std::move(claimed), type, std::move(body)}, store, &pieces);
    }
    // The id the first piece is answered with.
    std::string open(const std::string& piece) {
        const auto reply = post("/piece", piece);
        EXPECT_EQ(reply.status, 200u);
        return Json::parse(reply.text)["value"].get<std::string>();
    }
};

const std::string kNoSuchRequest = R"({"ok":false,"error":"request refused: no request waits under this id"})";
const std::string kMalformed = R"({"ok":false,"error":"malformed bridge request"})";

TEST_F(RequestInPieces, ThePiecesMakeTheMessageInTheirOrderAndTheIdIsGoneAfterIt) {
    const std::string message = R"({"name":"write_restore_point","args":{"content":"写)" + std::string(5000, 'x') +
                                R"("},"key":")" + kKey + R"("})";
    const std::string id = open(message.substr(0, 10));
    EXPECT_EQ(id.size(), 64u);
    EXPECT_EQ(post("/piece/" + id, message.substr(10, 2000)).text, R"({"ok":true,"value":null})");
    // Another request meanwhile keeps to its own id.
    const std::string other = open("{");
    EXPECT_NE(other, id);
    const auto reply = post("/request/" + id, message.substr(2010));
    ASSERT_TRUE(reply.request.has_value());
    EXPECT_EQ(reply.request->name, "write_restore_point");
    EXPECT_EQ(reply.request->key, kKey);
    EXPECT_EQ(reply.request->origin, kOrigin);
    EXPECT_EQ(reply.request->args["content"], "写" + std::string(5000, 'x'));
    EXPECT_EQ(pieces.open_requests(), 1u);
    EXPECT_EQ(post("/request/" + id, "}").text, kNoSuchRequest);
    // Pieces of a request are read no further than a piece may be long.
    EXPECT_EQ(bridge::side_door_body_limit("/piece"), bridge::kMaxPieceBytes);
    EXPECT_EQ(bridge::side_door_body_limit("/piece/" + id), bridge::kMaxPieceBytes);
    EXPECT_EQ(bridge::side_door_body_limit("/request/" + id), bridge::kMaxPieceBytes);
}

TEST_F(RequestInPieces, APieceThatIsNotThePagesOrTooLongIsRefused) {
    const std::string id = open("{\"name\":");
    struct Case {
        const char* what;
        std::string path;
        std::optional<std::string> body;
        std::optional<std::string> claimed;
        std::string type;
        unsigned status;
        std::string text;
    };
    const std::string foreign = R"({"ok":false,"error":"request refused: the request does not come from the packaged page"})";
    const std::vector<Case> cases = {
        {"without the launch key", "/piece/" + id, "1", kOrigin, "text/plain", 403, foreign},
        {"from another page", "/piece/" + id, "1", "https://example.com", kKeyed, 403, foreign},
        {"a first piece from another page", "/piece", "1", "https://example.com", kKeyed, 403, foreign},
        {"under an id never given", "/piece/" + std::string(64, 'a'), "1", kOrigin, kKeyed, 403, kNoSuchRequest},
        {"ending one never opened", "/request/" + std::string(64, 'a'), "1", kOrigin, kKeyed, 403, kNoSuchRequest},
        {"no body, or one over a piece's bound", "/piece", std::nullopt, kOrigin, kKeyed, 400, kMalformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = post(c.path, c.body, c.claimed, c.type);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.text, c.text);
        EXPECT_FALSE(reply.request.has_value());
    }
    // None of them touched the request: it still ends as a whole message would.
    const auto ended = post("/request/" + id, "\"x\",\"key\":\"" + kKey + "\"}");
    ASSERT_TRUE(ended.request.has_value());
    EXPECT_EQ(ended.request->name, "x");
}

TEST_F(RequestInPieces, ARequestLongerThanAMessageMayBeIsDroppedAndTheOldestOpenGoesForANewOne) {
    const std::string id = open(std::string(600u << 10, ' '));
    EXPECT_EQ(post("/piece/" + id, std::string(600u << 10, ' ')).text, kMalformed);
    EXPECT_EQ(post("/request/" + id, "{}").text, kNoSuchRequest);

    std::vector<std::string> ids;
    for (std::size_t i = 0; i <= bridge::kMaxOpenRequests; ++i) ids.push_back(open("{"));
    EXPECT_EQ(pieces.open_requests(), bridge::kMaxOpenRequests);
    EXPECT_EQ(post("/piece/" + ids.front(), "1").text, kNoSuchRequest);
    EXPECT_EQ(post("/piece/" + ids.back(), "1").status, 200u);
    // A page that is gone leaves nothing open.
    pieces.forget_all();
    EXPECT_EQ(post("/piece/" + ids.back(), "1").text, kNoSuchRequest);
    // Without the pieces' desk, the paths are not the side door's.
    EXPECT_EQ(bridge::answer_side_door({"POST", "/piece", kOrigin, kOrigin, kKeyed, "{"}, store).status, 404u);
}

}  // namespace
