// The hand-over to an installed update: the old process hears that the new one came up, or
// notices that it ended or stayed silent, and then goes back to its own version.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "services/updater/handover.h"
#include "test_files.h"

namespace up = quillharbor::services::updater;
using namespace std::chrono_literals;
using testfiles::exists;
using testfiles::listing;
using testfiles::TempFolder;
using testfiles::write_text;

namespace {

// `script` run by sh with the pipe's write end at the descriptor the program looks for.
pid_t start_child(const std::string& script, int& read_end) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(ends[1], up::kStartedPipeDescriptor);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), nullptr);
        ::_exit(126);
    }
    ::close(ends[1]);
    read_end = ends[0];
    return child;
}

TEST(UpdateHandover, TellsAStartedVersionFromOneThatEndedOrStayedSilent) {
    using Kind = up::StartFailure::Kind;
    const struct {
        const char* label;
        const char* script;
        std::chrono::milliseconds patience;
        bool up;
        Kind kind;
        int detail;
    } cases[] = {
        // Up, then running on: the wait ends at the word, not at the program's end.
        {"says it is up", "printf 1 >&3; exec sleep 600", 60s, true, Kind::silent, 0},
        {"cannot run at all", "exec ./no-such-program", 60s, false, Kind::exited, 127},
        {"ends with a failure", "exit 3", 60s, false, Kind::exited, 3},
        {"ends without a word", "exit 0", 60s, false, Kind::exited, 0},
        {"dies of a signal", "kill -TERM $$", 60s, false, Kind::killed_by_signal, SIGTERM},
        {"closes the pipe and runs on", "exec 3>&-; exec sleep 600", 60s, false, Kind::killed_by_signal, SIGKILL},
        // The patience is what the case is about: the child never says anything.
        {"stays silent", "exec sleep 600", 300ms, false, Kind::silent, 0},
    };
    for (const auto& c : cases) {
        int read_end = -1;
        const pid_t child = start_child(c.script, read_end);
        auto failure = up::wait_for_start(read_end, child, c.patience);
        ::close(read_end);
        EXPECT_EQ(!failure, c.up) << c.label;
        if (failure) {
            EXPECT_EQ(failure->kind, c.kind) << c.label;
            EXPECT_EQ(failure->detail, c.detail) << c.label;
            // Reaped or killed: nothing of it is left running.
            EXPECT_NE(::kill(child, 0), 0) << c.label;
        } else {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
}

TEST(UpdateHandover, AStartedProcessFindsItsPipeOnceAndReportsOnce) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(ends[1], up::kStartedPipeDescriptor);
        ::setenv(up::kStartedPipeVariable, "3", 1);
        int fd = up::take_started_pipe();
        const bool cleared = std::getenv(up::kStartedPipeVariable) == nullptr;
        const bool kept_from_children = (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
        up::report_started(fd);
        up::report_started(fd);  // a second word is none
        ::_exit(fd == -1 && cleared && kept_from_children ? 0 : 1);
    }
    ::close(ends[1]);
    std::string heard;
    char buffer[8];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) heard.append(buffer, static_cast<size_t>(n));
    ::close(ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(heard, "1");

    // Without the variable, or with one that names another descriptor, there is nobody to tell.
    ::unsetenv(up::kStartedPipeVariable);
    EXPECT_EQ(up::take_started_pipe(), -1);
    ::setenv(up::kStartedPipeVariable, "0", 1);
    EXPECT_EQ(up::take_started_pipe(), -1);
    EXPECT_EQ(std::getenv(up::kStartedPipeVariable), nullptr);
}

class RollBackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        for (const char* version : {"0.1.3", "0.2.0"}) {
            std::filesystem::create_directories(root + "/versions/" + version + "/bin");
            write_text(root + "/versions/" + version + "/bin/quillharbor", version);
        }
        ASSERT_EQ(::symlink("versions/0.2.0", (root + "/current").c_str()), 0);
    }

    TempFolder dir{"qh-rollback"};
    std::string root = dir.path() + "/program";
};

TEST_F(RollBackTest, MakesTheRunningVersionCurrentRemovesTheBrokenOneAndRecordsWhy) {
    ASSERT_TRUE(up::roll_back(up::ProgramFolder{root, "0.1.3"}, {up::StartFailure::Kind::exited, 127, {}}));
    EXPECT_EQ(std::filesystem::read_symlink(root + "/current").string(), "versions/0.1.3");
    EXPECT_EQ(listing(root + "/versions"), std::set<std::string>{"0.1.3"});
    EXPECT_EQ(listing(root), (std::set<std::string>{"current", "update-failed", "versions"}));
    auto recorded = up::recorded_start_failure(root);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->version, "0.2.0");
    EXPECT_EQ(recorded->kind, up::StartFailure::Kind::exited);
    EXPECT_EQ(recorded->detail, 127);

    up::forget_start_failure(root);
    EXPECT_FALSE(up::recorded_start_failure(root));
    EXPECT_FALSE(exists(root + "/update-failed"));
}

TEST_F(RollBackTest, ADamagedOrHostileRecordReadsAsNone) {
    const char* texts[] = {"", "0.2.0\n", "0.2.0\nexploded\n1\n", "0.2.0\nexited\n-1\n", "0.2.0\nexited\nx\n",
                           "0.2.0\nsilent\n99999999999\n"};
    for (const char* text : texts) {
        write_text(root + "/update-failed", text);
        EXPECT_FALSE(up::recorded_start_failure(root)) << text;
    }
    ::unlink((root + "/update-failed").c_str());
    // A FIFO must not hold the reader.
    ASSERT_EQ(::mkfifo((root + "/update-failed").c_str(), 0600), 0);
    EXPECT_FALSE(up::recorded_start_failure(root));
}

}  // namespace
