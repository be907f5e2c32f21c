#include "bridge/answer.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <string_view>

#include "bridge/request.h"
#include "bridge/streamed_answer.h"
#include "support/json_string.h"
#include "support/utf8.h"

namespace quillharbor::bridge {

std::string envelope_text(Outcome outcome) {
    if (outcome.ok && outcome.has_text()) {
        // The envelope is put around the written answer in its own buffer, not copied.
        std::string text = std::move(outcome.json_text);
        const std::string_view open = outcome.tables ? "{\"ok\":true,\"tables\":" : "{\"ok\":true,\"value\":";
        text.reserve(text.size() + open.size() + 1);
        text.insert(0, open);
        text.push_back('}');
        return text;
    }
    if (outcome.ok && outcome.value.is_string()) {
        // A text answer (a backup file's megabytes among them) is written straight into its
        // envelope: the library would copy it into a tree and escape it a character at a time.
        // Its escapes are the library's; a text that is not UTF-8 goes to the library, which
        // writes U+FFFD for what is not.
        const auto& text = outcome.value.get_ref<const std::string&>();
        if (is_valid_utf8(text)) {
            constexpr std::string_view open = "{\"ok\":true,\"value\":";
            std::string envelope;
            envelope.reserve(open.size() + text.size() + text.size() / 16 + 3);
            envelope.append(open);
            append_json_string_literal(envelope, text);
            envelope.push_back('}');
            return envelope;
        }
    }
    nlohmann::ordered_json envelope = nlohmann::ordered_json::object();
    envelope["ok"] = outcome.ok;
    if (outcome.ok) {
        envelope["value"] = std::move(outcome.value);
    } else {
        envelope["error"] = std::move(outcome.error);
    }
    return envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A streamed answer whose reply is not given yet: it goes in one piece if it ends soon enough.
struct AnswerDesk::Waiting {
    std::shared_ptr<StreamedAnswer> answer;
    Send send;
    std::atomic<bool> looked_for{false};  // a look is posted and has not run yet
};

struct AnswerDesk::State {
    AnswerStore store;
    RequestPieces pieces;
    std::size_t whole_bytes;
    PostToMain post;
    std::vector<std::shared_ptr<Waiting>> waiting;

    State(std::string launch_key, std::string page_origin, std::size_t whole_bytes, PostToMain post)
        : store(std::move(launch_key), page_origin),
          pieces(std::move(page_origin), kMaxRequestBytes),
          whole_bytes(whole_bytes),
          post(std::move(post)) {}
};

namespace {

void send_large(const AnswerDesk::Send& send, std::string text) {
    const bool large = text.size() > kLargeAnswerBytes;
    send(std::move(text));
    // The allocator keeps what a large answer used (several times its size) for the
    // process's lifetime unless it is told to hand it back.
    if (large) malloc_trim(0);
}

}  // namespace

AnswerDesk::AnswerDesk(std::string launch_key, std::string page_origin, PostToMain post_to_main,
                       std::size_t whole_bytes)
    : state_(std::make_shared<State>(std::move(launch_key), std::move(page_origin), whole_bytes,
                                     std::move(post_to_main))) {}

AnswerDesk::~AnswerDesk() {
    for (auto& waiting : state_->waiting) waiting->answer->set_listener({});
}

AnswerStore& AnswerDesk::store() { return state_->store; }

RequestPieces& AnswerDesk::pieces() { return state_->pieces; }

void AnswerDesk::answer(Outcome outcome, Send send) {
    if (!outcome.is_streamed()) {
        send_large(send, envelope_text(std::move(outcome)));
        return;
    }
    auto waiting = std::make_shared<Waiting>();
    waiting->answer = std::move(outcome.stream);
    waiting->send = std::move(send);
    if (decide(*state_, *waiting)) return;
    state_->waiting.push_back(waiting);
    // The writer's thread says when there is something to look at again; one look at a time
    // is posted, however many pieces it writes meanwhile.
    std::weak_ptr<State> state = state_;
    std::weak_ptr<Waiting> weak = waiting;
    waiting->answer->set_listener([state, weak, post = state_->post] {
        auto self = weak.lock();
        if (!self || self->looked_for.exchange(true)) return;
        post([state, weak] {
            auto desk = state.lock();
            auto self = weak.lock();
            if (!desk || !self) return;
            self->looked_for = false;
            if (!decide(*desk, *self)) return;
            std::erase(desk->waiting, self);
        });
    });
    // It may have ended before the listener was there.
    if (decide(*state_, *waiting)) std::erase(state_->waiting, waiting);
}

bool AnswerDesk::decide(State& state, Waiting& waiting) {
    if (!waiting.send) return true;
    StreamedAnswer& answer = *waiting.answer;
    Send send;
    if (auto failure = answer.failure()) {
        answer.set_listener({});
        // Nobody comes for the rest: what it wrote no longer holds up other writers.
        answer.fetched();
        send = std::move(waiting.send);
        send(envelope_text(Outcome::failure(std::move(*failure))));
        return true;
    }
    // Too large to hold whole, or its writer waits for the page to take what it wrote: the page
    // reads it through the side door while it is written.
    const bool too_large = answer.size() > state.whole_bytes;
    if (!too_large && answer.finished()) {
        if (auto text = answer.take_whole()) {
            answer.set_listener({});
            send = std::move(waiting.send);
            send_large(send, std::move(*text));
            return true;
        }
    }
    if (too_large || answer.writer_waiting()) {
        answer.set_listener({});
        send = std::move(waiting.send);
        send("{\"ok\":true,\"fetch\":\"" + state.store.keep(waiting.answer) + "\"}");
        return true;
    }
    return false;
}

void AnswerDesk::end_page_life() {
    // Answers the old page never got: they end with the page's failure, which nobody reads.
    auto waiting = std::move(state_->waiting);
    state_->waiting.clear();
    for (auto& each : waiting) {
        each->answer->abandon();
        decide(*state_, *each);
    }
    state_->store.forget_all();
    state_->pieces.forget_all();
}

}  // namespace quillharbor::bridge
