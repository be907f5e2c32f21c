#include "bridge/answer.h"

#include <malloc.h>

#include <string_view>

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
    nlohmann::ordered_json envelope = nlohmann::ordered_json::object();
    envelope["ok"] = outcome.ok;
    if (outcome.ok) {
        envelope["value"] = std::move(outcome.value);
    } else {
        envelope["error"] = std::move(outcome.error);
    }
    return envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

AnswerDesk::AnswerDesk(std::string launch_key, std::string page_origin)
    : store_(std::move(launch_key), std::move(page_origin)) {}

void AnswerDesk::answer(Outcome outcome, const Send& send) {
    if (outcome.is_streamed()) {
        // The page fetches the rows through the side door while they are still written.
        send("{\"ok\":true,\"fetch\":\"" + store_.keep(std::move(outcome.stream)) + "\"}");
        return;
    }
    std::string text = envelope_text(std::move(outcome));
    const bool large = text.size() > kLargeAnswerBytes;
    send(std::move(text));
    // The allocator keeps what a large answer used (several times its size) for the
    // process's lifetime unless it is told to hand it back.
    if (large) malloc_trim(0);
}

}  // namespace quillharbor::bridge
