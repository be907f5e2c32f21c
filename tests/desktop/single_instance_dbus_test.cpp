// One program per data folder: the lock file, and what a second start does while an instance
// runs on the session bus. Second starts are this test program started again in a helper
// mode (QH_CLAIM_DIR set), which runs the start's claim and ends with its status, or 42 when
// it became the running instance.
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_files.h"

#include "shell/single_instance.h"
#include "support/instance_lock.h"
#include "support/paths.h"

using namespace quillharbor;
namespace qs = quillharbor::shell;
using namespace std::chrono_literals;

namespace {

// Exit status a helper start ends with when its claim returned an instance; it differs from the
// claim's own codes used here (0 and 1), so the parent can tell "became the running instance"
// apart from "handed over" or "failed".
constexpr int kBecameInstance = 42;

// The helper mode, before any test runs.
const bool helper_mode = [] {
    // The lambda runs during static initialization, before gtest's main. Only when QH_CLAIM_DIR is
    // set does this process act as a second start. Otherwise it returns false and the tests run as
    // usual.
    const char* dir = std::getenv("QH_CLAIM_DIR");
    if (dir == nullptr) return false;
    std::vector<std::string> arguments{"quillharbor"};
    // QH_CLAIM_ARG adds one command-line argument, for example "--minimized" for a start at
    // log-on.
    if (const char* extra = std::getenv("QH_CLAIM_ARG")) arguments.emplace_back(extra);
    qs::ClaimTimings timings;
    // QH_CLAIM_PATIENCE_MS sets restart_patience in milliseconds; std::atoi gives 0 for text that
    // is not a number.
    if (const char* patience = std::getenv("QH_CLAIM_PATIENCE_MS")) {
        timings.restart_patience = std::chrono::milliseconds(std::atoi(patience));
    }
    auto claim = qs::claim_single_instance(dir, arguments, timings);
    // Tells the parent whether the claim left the restart variable in the environment. The restart
    // test expects "cleared", so programs this start launches later are not taken for restarts.
    std::printf("restart mark %s\n", std::getenv(qs::kRestartedFromVariable) ? "kept" : "cleared");
    // _exit skips stdio's own flushing at exit, so both streams are flushed by hand first, or the
    // parent's pipes could miss the line above.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(claim.instance ? kBecameInstance : claim.exit_code);
}();

// Resolves /proc/self/exe so the helper start runs this very test binary; gives an empty string
// when the link cannot be read.
std::string self_path() {
    char* link = g_file_read_link("/proc/self/exe", nullptr);
    std::string path = link != nullptr ? link : "";
    g_free(link);
    return path;
}

// Runs the default main context without blocking, sleeping 5 ms whenever nothing was pending,
// until done() holds or limit passes; false means the limit ran out.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A second start: this program in helper mode, with the given changes to the environment
// (an empty value removes the variable).
class SecondStart {
public:
    // Starts from a copy of this process's environment, so the helper reaches the same session bus
    // unless a change overrides the address. Changes are applied after the display variables are
    // removed, so a case could still set them.
    SecondStart(const std::string& dir, std::map<std::string, std::string> changes) {
        gchar** env = g_get_environ();
        env = g_environ_setenv(env, "QH_CLAIM_DIR", dir.c_str(), TRUE);
        env = g_environ_unsetenv(env, "DISPLAY");  // no dialog on failure
        env = g_environ_unsetenv(env, "WAYLAND_DISPLAY");
        for (const auto& [name, value] : changes) {
            // Because an empty value means removal, no case can set a variable to the empty
            // string.
            env = value.empty() ? g_environ_unsetenv(env, name.c_str())
                                : g_environ_setenv(env, name.c_str(), value.c_str(), TRUE);
        }
        std::string program = self_path();
        char* argv[] = {program.data(), nullptr};
        GError* error = nullptr;
        // Taken just before the spawn, so took() includes the helper's process start-up.
        started_ = std::chrono::steady_clock::now();
        // G_SPAWN_DO_NOT_REAP_CHILD leaves the exit status for waitpid in running(); stdin is not
        // piped, stdout and stderr are.
        if (!g_spawn_async_with_pipes(nullptr, argv, env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                                      nullptr, &out_, &err_, &error)) {
            ADD_FAILURE() << "cannot start the second start: " << error->message;
            g_clear_error(&error);
        }
        g_strfreev(env);
        // Non-blocking pipes let drain() take whatever is buffered and return at once instead of
        // waiting for the child to close them.
        for (int fd : {out_, err_}) {
            if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    // A start still running when the test ends is killed and reaped, so it leaves no zombie and no
    // stray claim on the folder.
    ~SecondStart() {
        if (running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {out_, err_}) {
            if (fd >= 0) close(fd);
        }
    }

    // Drains first, so a full pipe cannot stall the child. Once waitpid reports the exit, the
    // status and end time are kept and the pipes are drained again for the last output. After that
    // it returns false without waiting again.
    bool running() {
        drain();
        if (pid_ <= 0 || status_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            ended_ = std::chrono::steady_clock::now();
            drain();
        }
        return !status_;
    }

    // Pumps this process's main loop (where the running instance answers) until the start ends.
    int finish() {
        EXPECT_TRUE(pump_until([this] { return !running(); })) << "the second start did not end";
        // The child's exit code, or -1 when it timed out or ended by a signal.
        return status_ && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
    }

    // Time from spawn until running() first saw the exit, so it is only as fine as the polling.
    std::chrono::milliseconds took() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(ended_ - started_);
    }
    const std::string& out() const { return out_text_; }
    const std::string& err() const { return err_text_; }

private:
    // Reads each pipe until read stops returning data (0 at end of file, -1 when the non-blocking
    // pipe is empty) and appends to the collected text.
    void drain() {
        char buffer[4096];
        ssize_t n;
        while (out_ >= 0 && (n = read(out_, buffer, sizeof buffer)) > 0) out_text_.append(buffer, n);
        while (err_ >= 0 && (n = read(err_, buffer, sizeof buffer)) > 0) err_text_.append(buffer, n);
    }

    GPid pid_ = 0;
    int out_ = -1;
    int err_ = -1;
    // Raw waitpid status; empty until the child's exit has been collected.
    std::optional<int> status_;
    std::string out_text_;
    std::string err_text_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point ended_;
};

class TempFolder : public ::testing::Test {
protected:
    // dir_ lies below a fresh temporary root but is not created here, so each test decides whether
    // the data folder exists.
    void SetUp() override {
        root_ = testfiles::make_temp_folder("qh-instance");
        ASSERT_FALSE(root_.empty());
        dir_ = root_ + "/com.quillharbor.desktop";
    }
    void TearDown() override { testfiles::remove_tree(root_); }

    std::string root_;
    std::string dir_;
};

using InstanceLockTest = TempFolder;

TEST_F(InstanceLockTest, OneHolderAtATimeAndOthersGiveUpAfterTheirPatience) {
    ASSERT_TRUE(create_directories(dir_).ok());
    // An ok result with an empty optional means the lock is busy; only an error result means it
    // could not be tried at all.
    auto first = acquire_instance_lock(dir_, 0ms);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(first->has_value());

    const auto started = std::chrono::steady_clock::now();
    auto second = acquire_instance_lock(dir_, 300ms);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_FALSE(second->has_value());
    // The lower bound shows the whole patience was spent; the 2 s upper bound catches a wait that
    // ignores it.
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 2s);

    struct stat st {};
    ASSERT_EQ(::stat((dir_ + "/quillharbor.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    (*first)->release();
    auto third = acquire_instance_lock(dir_, 0ms);
    ASSERT_TRUE(third.ok());
    EXPECT_TRUE(third->has_value()) << "a released lock is free at once";
}

TEST_F(InstanceLockTest, ProgramsStartedByTheHolderDoNotKeepTheLock) {
    ASSERT_TRUE(create_directories(dir_).ok());
    auto held = acquire_instance_lock(dir_, 0ms);
    ASSERT_TRUE(held.ok() && held->has_value());
    // A plain fork and exec inherits every descriptor that is not close-on-exec.
    pid_t child = ::fork();
    // In the child, exec replaces the image; 127 is reached only if /bin/sleep cannot be run.
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "3", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The pause lets the child exec while the lock is held. If the lock's descriptor were
    // inherited, sleep would keep the lock for 3 s and the 500 ms retry below would come back
    // empty.
    std::this_thread::sleep_for(100ms);
    (*held)->release();
    // Tried before the child is killed, so only a descriptor the child kept could make this fail.
    auto again = acquire_instance_lock(dir_, 500ms);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->has_value());
}

// No create_directories here: the lock file's folder is missing, and the error names the lock path
// and the OS error.
TEST_F(InstanceLockTest, AFolderThatIsNotThereIsAFailure) {
    auto lock = acquire_instance_lock(dir_, 0ms);
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(lock.error(), "无法锁定 " + dir_ + "/quillharbor.lock：No such file or directory (os error 2)");
}

using SecondStartTest = TempFolder;

TEST_F(SecondStartTest, HandsOverToTheRunningInstanceOrSaysItIsRunning) {
    // This process takes the instance. Each case then runs a real second start against it. The
    // show handler runs only while this process pumps its main loop.
    auto claim = qs::claim_single_instance(dir_, {"quillharbor"});
    ASSERT_TRUE(claim.instance);
    ASSERT_TRUE(claim.instance->on_bus());
    int shown = 0;
    claim.instance->set_show_handler([&shown] { ++shown; });

    struct Case {
        const char* label;
        std::map<std::string, std::string> env;
        int exit_code;
        int shows;
        std::string err;
    };
    // A plain start exits 0 and shows once. --minimized exits 0 without a show. A bus address that
    // leads nowhere makes the start print that it is running and exit 1. A start marked as
    // restarted from this live process gives up after 300 ms of waiting, then hands over and shows
    // once.
    const Case cases[] = {
        {"a second start shows the running window", {}, 0, 1, ""},
        {"a start at log-on leaves the running program as it is", {{"QH_CLAIM_ARG", "--minimized"}}, 0, 0, ""},
        {"without a session bus the start says so and fails",
         {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root_ + "/no-bus"}}, 1, 0, "栖羽台已在运行。\n"},
        {"a restarted process that waited in vain hands over",
         {{qs::kRestartedFromVariable, std::to_string(getpid())}, {"QH_CLAIM_PATIENCE_MS", "300"}}, 0, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case shares one counter through the handler, so it starts from zero each time.
        shown = 0;
        SecondStart start(dir_, c.env);
        EXPECT_EQ(start.finish(), c.exit_code);
        pump_until([] { return false; }, 200ms);  // a show would have arrived by now
        EXPECT_EQ(shown, c.shows);
        EXPECT_EQ(start.err(), c.err);
    }
}

// The handler is set only after the second start has ended, so the instance must hold the request
// and deliver it once a handler exists.
TEST_F(SecondStartTest, AShowBeforeTheWindowExistsIsDeliveredOnceItDoes) {
    auto claim = qs::claim_single_instance(dir_, {"quillharbor"});
    ASSERT_TRUE(claim.instance);
    SecondStart start(dir_, {});
    EXPECT_EQ(start.finish(), 0);

    int shown = 0;
    claim.instance->set_show_handler([&shown] { ++shown; });
    EXPECT_TRUE(pump_until([&] { return shown == 1; }, 2s));
}

TEST_F(SecondStartTest, ARestartedProcessWaitsForTheOldOneToEnd) {
    auto claim = qs::claim_single_instance(dir_, {"quillharbor"});
    ASSERT_TRUE(claim.instance);
    // The restart variable names this process as the old one, which keeps holding the instance;
    // the helper must go on waiting instead of handing over.
    SecondStart restarted(dir_, {{qs::kRestartedFromVariable, std::to_string(getpid())}});
    // The old process takes a while to end; the new one must not start before.
    pump_until([&] { return !restarted.running(); }, 800ms);
    // After 800 ms of pumping, the restarted start must still be waiting.
    EXPECT_TRUE(restarted.running()) << restarted.err();
    // Dropping the instance lets the waiting start claim the folder itself and end with
    // kBecameInstance, no sooner than 800 ms after it began.
    claim.instance.reset();
    EXPECT_EQ(restarted.finish(), kBecameInstance) << restarted.err();
    EXPECT_GE(restarted.took(), 800ms);
    EXPECT_EQ(restarted.out(), "restart mark cleared\n") << "programs it starts later are no restarts";
}

TEST_F(SecondStartTest, ADataFolderThatCannotBeMadeEndsTheStart) {
    // A plain file where the data folder's parent should be makes creating the folder fail with
    // ENOTDIR; the start ends with status 1 and that reason on stderr.
    std::FILE* file = std::fopen((root_ + "/plain").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    SecondStart start(root_ + "/plain/com.quillharbor.desktop", {});
    EXPECT_EQ(start.finish(), 1);
    EXPECT_EQ(start.err(), "failed to initialize data directory: 无法创建默认数据目录：Not a directory (os error 20)\n");
}

}  // namespace
