#include "bridge/answer_store.h"

#include <algorithm>

#include "bridge/request.h"

namespace quillharbor::bridge {

AnswerStore::AnswerStore(std::string launch_key, std::string page_origin)
    : launch_key_(std::move(launch_key)), page_origin_(std::move(page_origin)) {}

std::string AnswerStore::keep(std::shared_ptr<StreamedAnswer> answer) {
    prune();
    // The same kind of secret as the launch key: 256 random bits.
    std::string id = make_launch_key();
    entries_.push_back(Entry{id, std::move(answer), false});
    return id;
}

bool AnswerStore::is_launch_key(const std::string& sent) const { return same_secret(sent, launch_key_); }

Result<std::shared_ptr<StreamedAnswer>> AnswerStore::take(const AnswerFetch& fetch) {
    if (fetch.origin != page_origin_ || !same_secret(fetch.key, launch_key_)) {
        return fail("answer refused: the request does not come from the packaged page");
    }
    prune();
    auto found = std::find_if(entries_.begin(), entries_.end(),
                              [&](const Entry& entry) { return same_secret(entry.id, fetch.id); });
    if (found == entries_.end()) return fail("answer refused: no answer waits under this id");
    std::shared_ptr<StreamedAnswer> answer = found->answer;
    if (!found->taken) {
        // Kept a while longer only in case it breaks off while it is read.
        found->taken = true;
        answer->fetched();
        return answer;
    }
    entries_.erase(found);
    if (!answer->failure()) return fail("answer refused: no answer waits under this id");
    return answer;
}

void AnswerStore::forget_all() {
    for (Entry& entry : entries_) {
        if (!entry.taken) entry.answer->abandon();
    }
    entries_.clear();
}

void AnswerStore::prune() {
    // A fetched answer that ended well has nothing more to hand on; one abandoned (kept after
    // its page was gone) has nobody to hand it to.
    std::erase_if(entries_, [](const Entry& entry) {
        return (entry.taken && entry.answer->finished()) || entry.answer->abandoned();
    });
}

}  // namespace quillharbor::bridge
