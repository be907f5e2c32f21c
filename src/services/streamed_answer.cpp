/*
 * Buffers text written by one side for readers that pull it by byte offset, until a finish or a
 * failure ends it. append, finish and fail change the state under mutex_ and then go through
 * changed, which wakes waiting readers and calls the listener outside the lock. read loops over
 * read_now, waiting on the condition variable between tries and asking its cancel callback at
 * least every kCancelCheck.
 */
#include "services/streamed_answer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace quillharbor::services {

namespace {

// How often a waiting reader looks whether the page stopped reading.
constexpr auto kCancelCheck = std::chrono::milliseconds(50);

}  // namespace

// Text that comes after a finish or a failure is dropped. written_ counts every accepted byte and
// keeps that count after the buffer is freed.
void StreamedAnswer::append(std::string_view text) {
    if (text.empty()) return;
    std::unique_lock lock(mutex_);
    if (finished_ || failure_) return;
    text_.append(text);
    written_ += text.size();
    changed(lock);
}

// Ignored after a failure, so a failure is never turned into an end; repeated calls just notify
// again.
void StreamedAnswer::finish() {
    std::unique_lock lock(mutex_);
    if (failure_) return;
    finished_ = true;
    changed(lock);
}

// The first failure wins, and a finished answer can no longer fail.
void StreamedAnswer::fail(std::string message) {
    std::unique_lock lock(mutex_);
    if (finished_ || failure_) return;
    failure_ = std::move(message);
    changed(lock);
}

void StreamedAnswer::changed(std::unique_lock<std::mutex>& lock) {
    // The listener is copied under the lock and called after unlocking, so it may call back into
    // this object without deadlocking on mutex_.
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
    // A failure takes precedence over unread text. With 10 bytes held, offset 4 and size 100, 6
    // bytes are copied.
    if (failure_) return Read::failed;
    if (offset < text_.size()) {
        count = std::min(size, text_.size() - offset);
        std::memcpy(out, text_.data() + offset, count);
        return Read::data;
    }
    if (finished_) {
        // Once a reader reaches the end of a finished answer, the buffer's memory is released, and
        // size still reports written_.
        std::string().swap(text_);
        return Read::end;
    }
    return Read::waiting;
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
        // Checked only while waiting, so unread data and the end are still delivered after
        // cancellation.
        if (cancelled && cancelled()) return std::nullopt;
        std::unique_lock lock(mutex_);
        // The predicate ends the wait at once when something changed; otherwise the wait ends
        // after kCancelCheck, so the cancel callback is asked again.
        changed_.wait_for(lock, kCancelCheck, [&] { return failure_ || finished_ || offset < text_.size(); });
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

}  // namespace quillharbor::services
