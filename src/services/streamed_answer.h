#pragma once
// An answer too large to travel as one message: its command writes the JSON text piece by
// piece on its own thread while the page already reads the first pieces, so that writing the
// answer and handing it to the web view overlap. The text is the whole answer envelope.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillharbor::services {

class StreamedAnswer {
public:
    // ---- the writer ----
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
    // Called on the writer's thread after each change, for a reader that does not wait.
    void set_listener(std::function<void()> listener);

    // The writer's failure, once it failed.
    std::optional<std::string> failure() const;
    // Whether the writer finished the text.
    bool finished() const;
    // The bytes written so far.
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    std::size_t written_ = 0;
    bool finished_ = false;
    std::optional<std::string> failure_;
    std::function<void()> listener_;

    void changed(std::unique_lock<std::mutex>& lock);
};

}  // namespace quillharbor::services
