#pragma once
// How an answer crosses to the page. Every form of Outcome gets its envelope here:
//   {"ok":true,"value":V}     a value, or JSON text the command wrote itself
//   {"ok":true,"tables":T}    rows as tables of columns and value arrays
//   {"ok":false,"error":E}    a failure
//   {"ok":true,"fetch":ID}    an answer still being written: the page fetches it (the envelope
//                             of one of the forms above) through the side door under ID
// The shell only carries the text to the page and, for a fetch, the side door's bytes.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "bridge/answer_store.h"
#include "bridge/outcome.h"

namespace quillharbor::bridge {

// Answers beyond this size make the allocator hand back what they used once they are sent.
inline constexpr std::size_t kLargeAnswerBytes = 4u * 1024u * 1024u;

// The envelope of an answer that is not streamed. Text from files or the database may hold
// invalid UTF-8; it is replaced rather than failing the answer.
std::string envelope_text(Outcome outcome);

// Hands the answers of one page to it, and keeps those it fetches later. Main thread only.
class AnswerDesk {
public:
    using Send = std::function<void(std::string envelope)>;

    AnswerDesk(std::string launch_key, std::string page_origin);

    // Gives `outcome`'s envelope to `send`, once.
    void answer(Outcome outcome, const Send& send);

    // Where the side door finds the answers the page fetches.
    AnswerStore& store() { return store_; }

    // The page that was given the ids is gone: what it did not fetch is abandoned.
    void end_page_life() { store_.forget_all(); }

private:
    AnswerStore store_;
};

}  // namespace quillharbor::bridge
