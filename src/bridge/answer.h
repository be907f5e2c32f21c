#pragma once
// How an answer crosses to the page. Every form of Outcome gets its envelope here:
//   {"ok":true,"value":V}     a value, or JSON text the command wrote itself
//   {"ok":true,"tables":T}    rows as tables of columns and value arrays
//   {"ok":false,"error":E}    a failure
//   {"ok":true,"fetch":ID}    an answer too large to hold whole, or one whose writer waits for
//                             the page: the page fetches it (the envelope of one of the forms
//                             above) through the side door under ID while it is still written
// A streamed answer that ends before either happens goes to the page whole, in its one reply:
// the web view hands a reply over in one piece, and the side door in pieces of a few KiB, each
// its own round of shared memory between the processes.
// The shell only carries the text to the page and, for a fetch, the side door's bytes.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/answer_store.h"
#include "bridge/request_pieces.h"
#include "bridge/outcome.h"

namespace quillharbor::bridge {

// Answers beyond this size make the allocator hand back what they used once they are sent.
inline constexpr std::size_t kLargeAnswerBytes = 4u * 1024u * 1024u;
// A streamed answer goes whole up to this size; a larger one is read while it is written, so
// that neither process holds all of it at once. A whole reply also leaves two copies of its
// text in the core's own script engine until that engine next collects: the 15 MB list of
// 100,000 items kept 34 MiB there for 25-30 s after it was sent. The side door keeps none.
inline constexpr std::size_t kWholeAnswerBytes = 4u * 1024u * 1024u;

// The envelope of an answer that is not streamed. Text from files or the database may hold
// invalid UTF-8; it is replaced rather than failing the answer.
std::string envelope_text(Outcome outcome);

// Hands the answers of one page to it, and keeps those it fetches later. Main thread only.
class AnswerDesk {
public:
    using Send = std::function<void(std::string envelope)>;
    // Runs a job on the main thread, from any thread.
    using PostToMain = std::function<void(std::function<void()>)>;

    AnswerDesk(std::string launch_key, std::string page_origin, PostToMain post_to_main,
               std::size_t whole_bytes = kWholeAnswerBytes);
    ~AnswerDesk();
    AnswerDesk(const AnswerDesk&) = delete;
    AnswerDesk& operator=(const AnswerDesk&) = delete;

    // Gives `outcome`'s envelope to `send`, once: now, or for a streamed answer once it has
    // ended or is to be fetched.
    void answer(Outcome outcome, Send send);

    // Where the side door finds the answers the page fetches.
    AnswerStore& store();
    // Where the side door puts together the requests the page sends in pieces.
    RequestPieces& pieces();

    // The page that was given the ids is gone: what it did not fetch is abandoned, and the
    // answers not handed to it yet end.
    void end_page_life();

    struct Waiting;
    struct State;

private:
    static bool decide(State& state, Waiting& waiting);
    std::shared_ptr<State> state_;
};

}  // namespace quillharbor::bridge
