// A streamed answer between its writer's thread and its one reader.
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/streamed_answer.h"

using quillharbor::bridge::StreamedAnswer;

namespace {

// Reads to the end as the web view does, in small pieces: the text, or nullopt on a failure.
std::optional<std::string> read_all(StreamedAnswer& answer) {
    // Seven-byte pieces force many reads, each at the offset already read. nullopt means a
    // failure, 0 means the end, and the empty last argument sets no cancellation check.
    std::string text;
    char piece[7];
    for (;;) {
        auto read = answer.read(text.size(), piece, sizeof piece, {});
        if (!read) return std::nullopt;
        if (*read == 0) return text;
        text.append(piece, *read);
    }
}

TEST(StreamedAnswer, TheReaderGetsEveryPieceInOrderWhileTheWriterIsStillWriting) {
    StreamedAnswer answer;
    std::string expected;
    // About 2000 records, each with multi-byte characters. The 1000-byte appends and 7-byte reads
    // can split a character, so the text is checked byte for byte.
    for (int i = 0; i < 2000; ++i) expected += "{\"n\":" + std::to_string(i) + ",\"t\":\"写周报\"},";
    std::atomic<int> wakes = 0;
    answer.set_listener([&] { ++wakes; });
    std::thread writer([&] {
        for (std::size_t at = 0; at < expected.size(); at += 1000) answer.append(std::string_view(expected).substr(at, 1000));
        answer.finish();
    });
    const auto text = read_all(answer);
    writer.join();
    EXPECT_EQ(text, expected);
    EXPECT_EQ(answer.size(), expected.size());
    // The listener fired more than once, so the reader was woken repeatedly during the writing,
    // not just once at the end.
    EXPECT_GT(wakes.load(), 1);
    // Read to its end, the text is let go; a late read still finds the end.
    char piece[4];
    // The offset asked for is 0, yet the answer is still the end, not the text again.
    EXPECT_EQ(answer.read(0, piece, sizeof piece, {}), 0u);
}

TEST(StreamedAnswer, AFailureEndsTheReadAndNothingIsWrittenAfterTheEnd) {
    StreamedAnswer failing;
    failing.append("{\"ok\":true,\"value\":[1,");
    // The reader may already be waiting when the failure arrives from another thread. The read
    // must still end with nullopt rather than hang.
    std::thread writer([&] { failing.fail("database error: interrupted (code 9)"); });
    EXPECT_EQ(read_all(failing), std::nullopt);
    writer.join();
    EXPECT_EQ(failing.failure(), "database error: interrupted (code 9)");
    // Once failed, the stream stays failed: finish does not mark it finished.
    failing.finish();
    EXPECT_FALSE(failing.finished());

    StreamedAnswer done;
    done.append("[]");
    done.finish();
    // After finish, both the append and the fail are ignored: the text stays "[]" and there is no
    // failure.
    done.append("trailing");
    done.fail("too late");
    EXPECT_EQ(read_all(done), "[]");
    EXPECT_EQ(done.failure(), std::nullopt);
}

TEST(StreamedAnswer, AWaitingReaderStopsWhenTheReadIsCancelled) {
    StreamedAnswer answer;
    answer.append("[");
    char piece[8];
    std::size_t count = 0;
    // read_now does not block. At offset 0 it hands over the one byte, "[". At offset 1, with
    // nothing more and no finish, it reports waiting.
    EXPECT_EQ(answer.read_now(0, piece, sizeof piece, count), StreamedAnswer::Read::data);
    EXPECT_EQ(answer.read_now(1, piece, sizeof piece, count), StreamedAnswer::Read::waiting);
    std::atomic<bool> cancelled = false;
    std::thread page([&] { cancelled = true; });
    // The blocking read must look at the cancellation check while it waits, since nothing else
    // will ever wake it here. It returns nullopt once the other thread sets the flag.
    EXPECT_EQ(answer.read(1, piece, sizeof piece, [&] { return cancelled.load(); }), std::nullopt);
    page.join();
}

}  // namespace
