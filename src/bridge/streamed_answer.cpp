/*
 * Carries an answer's text from the thread writing it to the thread reading it. The writer
 * appends, then finishes or fails; the reader copies from an offset, blocking until more arrives,
 * or takes the whole text at once. A shared AnswerBudget counts bytes written into answers not yet
 * settled and makes a writer wait while that total is over its limit. An answer settles when it is
 * fetched, taken whole, abandoned or destroyed. Each change wakes readers and calls the answer's
 * listener.
 */
#include "bridge/streamed_answer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace quillharbor::bridge {

namespace {

// How often a waiting reader looks whether the page stopped reading.
constexpr auto kCancelCheck = std::chrono::milliseconds(50);

constexpr const char* kAbandoned = "the page that asked for this answer is gone";

// Room the text takes at its first piece, so that a text of a few MiB is not copied into a
// buffer twice its size each time it fills one. Only the pages the text reaches are ever
// touched, so an answer that ends soon costs no more memory for it.
constexpr std::size_t kFirstRoom = 8u * 1024u * 1024u;

}  // namespace

AnswerBudget::AnswerBudget(std::size_t bytes) : limit_(bytes) {}

void AnswerBudget::add(StreamedAnswer& answer) {
    std::lock_guard lock(mutex_);
    unsettled_.push_back(&answer);
}

void AnswerBudget::charge(StreamedAnswer& answer, std::size_t bytes) {
    std::unique_lock lock(mutex_);
    // Once an answer is settled its bytes no longer count, so a late writer is neither charged nor
    // held.
    if (answer.settled_) return;
    answer.counted_ += bytes;
    waiting_bytes_ += bytes;
    const auto may_go_on = [&] { return answer.settled_ || closing_ || waiting_bytes_ <= limit_; };
    // With a limit of 10 and 8 bytes waiting, a 4-byte piece makes 12. The writer then waits until
    // settling brings the total to 10 or less, its own answer settles, or closing begins.
    if (may_go_on()) return;
    ++writers_waiting_;
    answer.writer_waiting_ = true;
    std::function<void()> listener;
    {
        // The one order of the two locks: the budget's, then the answer's.
        std::lock_guard inner(answer.mutex_);
        listener = answer.listener_;
    }
    // The listener runs with the budget's lock released, so it can call writer_waiting(), which
    // takes that lock and now reports true.
    if (listener) {
        lock.unlock();
        listener();
        lock.lock();
    }
    changed_.wait(lock, may_go_on);
    answer.writer_waiting_ = false;
    --writers_waiting_;
}

// Callers hold the budget's lock, since settle takes none itself. Removing the answer from
// unsettled_ keeps abandon_all from reaching it again.
void AnswerBudget::settle(StreamedAnswer& answer) {
    if (answer.settled_) return;
    answer.settled_ = true;
    waiting_bytes_ -= answer.counted_;
    answer.counted_ = 0;
    std::erase(unsettled_, &answer);
    changed_.notify_all();
}

void AnswerBudget::abandon_all() {
    std::lock_guard lock(mutex_);
    // Settling takes each answer off the list.
    while (!unsettled_.empty()) {
        StreamedAnswer* answer = unsettled_.back();
        answer->mark_abandoned();
        settle(*answer);
    }
}

void AnswerBudget::set_closing(bool closing) {
    std::lock_guard lock(mutex_);
    closing_ = closing;
    changed_.notify_all();
}

std::size_t AnswerBudget::waiting_bytes() const {
    std::lock_guard lock(mutex_);
    return waiting_bytes_;
}

std::size_t AnswerBudget::writers_waiting() const {
    std::lock_guard lock(mutex_);
    return writers_waiting_;
}

StreamedAnswer::StreamedAnswer(std::shared_ptr<AnswerBudget> budget) : budget_(std::move(budget)) {
    if (budget_) budget_->add(*this);
}

// Settling on destruction takes this answer off the budget's list, so abandon_all never reaches a
// destroyed answer.
StreamedAnswer::~StreamedAnswer() {
    if (!budget_) return;
    std::lock_guard lock(budget_->mutex_);
    budget_->settle(*this);
}

void StreamedAnswer::append(std::string_view text) {
    if (text.empty()) return;
    {
        std::unique_lock lock(mutex_);
        if (finished_ || failure_) return;
        // Space is reserved only while nothing is written yet; a first piece larger than
        // kFirstRoom reserves its own size.
        if (written_ == 0) text_.reserve(std::max(kFirstRoom, text.size()));
        text_.append(text);
        written_ += text.size();
        changed(lock);
    }
    // The budget's lock is never taken while this answer's is held.
    if (budget_) budget_->charge(*this, text.size());
}

void StreamedAnswer::fetched() {
    if (!budget_) return;
    std::lock_guard lock(budget_->mutex_);
    budget_->settle(*this);
}

void StreamedAnswer::mark_abandoned() {
    std::unique_lock lock(mutex_);
    if (abandoned_) return;
    abandoned_ = true;
    // A finished answer stays finished with no failure; only an unfinished one gets kAbandoned as
    // its failure. The text is freed either way.
    if (!finished_ && !failure_) failure_ = kAbandoned;
    std::string().swap(text_);
    changed(lock);
}

void StreamedAnswer::abandon() {
    mark_abandoned();
    // Abandoning also settles, so its bytes leave the budget and a writer held on them may go on.
    fetched();
}

bool StreamedAnswer::abandoned() const {
    std::lock_guard lock(mutex_);
    return abandoned_;
}

void StreamedAnswer::finish() {
    std::unique_lock lock(mutex_);
    if (failure_) return;
    finished_ = true;
    changed(lock);
}

void StreamedAnswer::fail(std::string message) {
    std::unique_lock lock(mutex_);
    if (finished_ || failure_) return;
    failure_ = std::move(message);
    changed(lock);
}

void StreamedAnswer::changed(std::unique_lock<std::mutex>& lock) {
    // The listener is copied, then called after unlocking, so it may call back into this answer
    // without blocking on mutex_.
    std::function<void()> listener = listener_;
    lock.unlock();
    changed_.notify_all();
    if (listener) listener();
}

void StreamedAnswer::set_listener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

StreamedAnswer::Read StreamedAnswer::read_now(std::size_t offset, char* out, std::size_t size, std::size_t& count) {
    std::lock_guard lock(mutex_);
    count = 0;
    // A failure outranks data already written, so the reader gets nothing more.
    if (failure_ || abandoned_) return Read::failed;
    if (offset < text_.size()) {
        count = std::min(size, text_.size() - offset);
        std::memcpy(out, text_.data() + offset, count);
        return Read::data;
    }
    if (finished_) {
        // Reaching the end releases the text; any later read_now, at any offset, then reports end
        // again.
        std::string().swap(text_);
        return Read::end;
    }
    return Read::waiting;
}

std::optional<std::string> StreamedAnswer::take_whole() {
    std::optional<std::string> whole;
    {
        std::lock_guard lock(mutex_);
        // text_.size() equals written_ only while no read has released the text, so a freed text
        // is never handed out whole.
        if (!finished_ || failure_ || abandoned_ || taken_whole_ || text_.size() != written_) return std::nullopt;
        whole = std::move(text_);
        std::string().swap(text_);
        taken_whole_ = true;
    }
    fetched();
    return whole;
}

bool StreamedAnswer::writer_waiting() const {
    if (!budget_) return false;
    std::lock_guard lock(budget_->mutex_);
    return writer_waiting_;
}

std::optional<std::size_t> StreamedAnswer::read(std::size_t offset, char* out, std::size_t size,
                                                const std::function<bool()>& cancelled) {
    for (;;) {
        std::size_t count = 0;
        switch (read_now(offset, out, size, count)) {
            case Read::data: return count;
            case Read::end: return 0;
            case Read::failed: return std::nullopt;
            case Read::waiting: break;
        }
        if (cancelled && cancelled()) return std::nullopt;
        std::unique_lock lock(mutex_);
        // The wait lasts at most kCancelCheck, so cancelled() is asked again every 50 ms even
        // while nothing changes.
        changed_.wait_for(lock, kCancelCheck, [&] { return failure_ || abandoned_ || finished_ || offset < text_.size(); });
    }
}

std::optional<std::string> StreamedAnswer::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

bool StreamedAnswer::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

std::size_t StreamedAnswer::size() const {
    std::lock_guard lock(mutex_);
    return written_;
}

}  // namespace quillharbor::bridge
