#pragma once
// Answers too large for one message wait here until the page fetches them. Each gets a
// one-time, unguessable id that the page learns only from the keyed reply to its own
// request; a fetch must come from the packaged page and carry the launch key, and an id is
// gone after its one fetch (or, when the answer broke off while it was read, after one more
// that collects the failure) or when the page's life ends. Nothing else drops an answer: what
// bounds their memory is the budget their writers wait on (see AnswerBudget). Main thread only.
#include <cstddef>
#include <vector>
#include <memory>
#include <string>

#include "bridge/streamed_answer.h"
#include "support/result.h"

namespace quillharbor::bridge {

struct AnswerFetch {
    std::string origin;  // origin of the page that asked
    std::string key;     // the launch key it carried
    std::string id;
};

class AnswerStore {
public:
    AnswerStore(std::string launch_key, std::string page_origin);

    // Keeps `answer` and returns its id (64 hex digits).
    std::string keep(std::shared_ptr<StreamedAnswer> answer);
    // The answer `fetch` names, handed out once; a refusal otherwise.
    Result<std::shared_ptr<StreamedAnswer>> take(const AnswerFetch& fetch);
    // The page that was given the ids is gone: what it did not fetch is abandoned.
    void forget_all();
    // Whether `sent` is this launch's key (compared in constant time).
    bool is_launch_key(const std::string& sent) const;

    std::size_t kept() const { return entries_.size(); }

private:
    struct Entry {
        std::string id;
        std::shared_ptr<StreamedAnswer> answer;
        bool taken = false;  // fetched once; kept only to hand on a failure
    };
    void prune();

    std::string launch_key_;
    std::string page_origin_;
    std::vector<Entry> entries_;
};

}  // namespace quillharbor::bridge
