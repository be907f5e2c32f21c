#pragma once
// An answer too large to travel as one message: its command writes the JSON text piece by
// piece on its own thread while the page already reads the first pieces, so that writing the
// answer and handing it to the web view overlap. The text is the whole answer envelope.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillharbor::bridge {

class StreamedAnswer;

// Bounds the bytes of the streamed answers that wait for their reader. A writer whose answer
// has not been fetched waits while they come to more than the budget, and goes on once an
// answer is fetched or abandoned, or the budget closes; so a page that is busy for a while
// slows its answers down instead of losing them. Shared by the answers of one service.
class AnswerBudget {
public:
    static constexpr std::size_t kDefaultBytes = 64u * 1024u * 1024u;
    explicit AnswerBudget(std::size_t bytes = kDefaultBytes);
    AnswerBudget(const AnswerBudget&) = delete;
    AnswerBudget& operator=(const AnswerBudget&) = delete;

    // The page that would fetch the answers made so far is gone: they are abandoned.
    void abandon_all();
    // While closing, no writer waits: the threads that write must be able to end.
    void set_closing(bool closing);

    // The bytes of the answers not yet fetched, and the writers waiting for them.
    std::size_t waiting_bytes() const;
    std::size_t writers_waiting() const;

private:
    friend class StreamedAnswer;
    void add(StreamedAnswer& answer);
    void charge(StreamedAnswer& answer, std::size_t bytes);
    void settle(StreamedAnswer& answer);  // under mutex_

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t limit_;
    std::size_t waiting_bytes_ = 0;
    std::size_t writers_waiting_ = 0;
    bool closing_ = false;
    std::vector<StreamedAnswer*> unsettled_;  // neither fetched nor abandoned yet
};

class StreamedAnswer {
public:
    // Without a budget the writer never waits.
    explicit StreamedAnswer(std::shared_ptr<AnswerBudget> budget = nullptr);
    ~StreamedAnswer();
    StreamedAnswer(const StreamedAnswer&) = delete;
    StreamedAnswer& operator=(const StreamedAnswer&) = delete;

    // ---- the writer ----
    // Waits while the budget is spent and this answer has not been fetched.
    void append(std::string_view text);
    // The text is complete.
    void finish();
    // The command failed after it had begun: the reader gets `message` instead of the rest.
    void fail(std::string message);

    // ---- the reader ----
    // Copies up to `size` bytes from `offset` into `out`, waiting until the writer has that
    // far or is done: how many were copied (0 at the end of a finished text, which is then let
    // go: there is one reader), or nullopt once the writer failed or `cancelled` answers true.
    std::optional<std::size_t> read(std::size_t offset, char* out, std::size_t size,
                                    const std::function<bool()>& cancelled);
    // The same without waiting: what is there now.
    enum class Read { data, end, failed, waiting };
    Read read_now(std::size_t offset, char* out, std::size_t size, std::size_t& count);
    // Called on the writer's thread after each change, and when the writer begins to wait for
    // the budget, for a reader that does not wait.
    void set_listener(std::function<void()> listener);
    // The whole text of a finished answer, moved out (the reader then has read it all), as
    // fetching it would; nullopt when it is not finished, or failed, or was taken.
    std::optional<std::string> take_whole();
    // Whether its writer waits for the budget, which only a fetch of what it wrote would end.
    bool writer_waiting() const;

    // ---- the store that hands it to the page ----
    // Its reader has come: it no longer counts against the budget.
    void fetched();
    // Nobody will read it (its page is gone): it lets its text go, keeps nothing more that is
    // written, and its writer no longer waits.
    void abandon();
    bool abandoned() const;

    // The writer's failure, once it failed.
    std::optional<std::string> failure() const;
    // Whether the writer finished the text.
    bool finished() const;
    // The bytes written so far.
    std::size_t size() const;

private:
    friend class AnswerBudget;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    std::size_t written_ = 0;
    bool finished_ = false;
    std::optional<std::string> failure_;
    bool abandoned_ = false;
    bool taken_whole_ = false;
    std::function<void()> listener_;

    // Guarded by the budget's mutex.
    std::shared_ptr<AnswerBudget> budget_;
    std::size_t counted_ = 0;  // bytes counted against the budget
    bool settled_ = false;     // fetched or abandoned: counted no more
    bool writer_waiting_ = false;

    void changed(std::unique_lock<std::mutex>& lock);
    void mark_abandoned();
};

}  // namespace quillharbor::bridge
