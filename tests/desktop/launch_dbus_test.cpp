// The launcher's two commands against real files and real children. Runs on a private session
// bus because the desktop-file launcher announces launches there.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/launch.h"
#include "test_files.h"

using namespace quillharbor;
using namespace std::chrono_literals;

namespace {

struct Record {
    std::string cwd;
    std::vector<std::string> argv;
    std::vector<std::string> env;
};

// Runs the main context (where children are reaped) until `done` or the time is up.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::vector<std::string> lines_between(const std::string& text, size_t& at, const std::string& stop) {
    std::vector<std::string> lines;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (line == stop) break;
        lines.push_back(line);
    }
    return lines;
}

class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        dir = folder.path();
        record_path = dir + "/record.txt";
        ::mkdir((dir + "/bin").c_str(), 0700);
        ::mkdir((dir + "/folder").c_str(), 0700);
        // Writes its working folder, its argument vector and its environment, then moves the
        // record into place so a reader never sees half of it.
        script(dir + "/bin/recorder",
               "#!/bin/sh\nout='" + record_path +
                   "'\n{ pwd; printf '%s\\n' \"$0\" \"$@\"; echo --; env; } > \"$out.part\"\nmv \"$out.part\" \"$out\"\n");
        testfiles::write_text(dir + "/notes.txt", "not a program\n");
        ::chmod((dir + "/notes.txt").c_str(), 0644);
        ::symlink((dir + "/bin/recorder").c_str(), (dir + "/folder/linked").c_str());
        ::symlink((dir + "/nothing").c_str(), (dir + "/broken").c_str());
        testfiles::write_text(dir + "/bin/Tool.Desktop",
                              "[Desktop Entry]\nType=Application\nName=Tool\nExec=\"" + dir +
                                  "/bin/recorder\" --from-desktop %U\n");
    }

    static void script(const std::string& path, const std::string& text) {
        testfiles::write_text(path, text);
        ::chmod(path.c_str(), 0755);
    }

    std::optional<Record> wait_for_record() {
        if (!spin_until([&] { return testfiles::exists(record_path); })) return std::nullopt;
        const std::string text = testfiles::read_text(record_path);
        ::unlink(record_path.c_str());
        Record record;
        size_t at = 0;
        auto head = lines_between(text, at, "--");
        if (head.empty()) return std::nullopt;
        record.cwd = head.front();
        record.argv.assign(head.begin() + 1, head.end());
        record.env = lines_between(text, at, "");
        return record;
    }

    testfiles::TempFolder folder{"qh-launch"};
    std::string dir;
    std::string record_path;
};

enum class Command { application, browser };

struct RuleCase {
    const char* name;
    Command command;
    std::function<std::string(const std::string& dir)> path;
    std::string url;
    // Empty: the launch succeeds and the record shows `argv` (with "{dir}" replaced) and `cwd`.
    std::string message;
    std::vector<std::string> argv = {};
    std::string cwd = {};
};

std::string expand(std::string text, const std::string& dir) {
    for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
    return text;
}

const std::string kPathMessage = commands::kApplicationPathInvalid;
const std::string kNotLaunchable = commands::kApplicationNotLaunchable;
const std::string kBrowserPath = commands::kBrowserPathInvalid;
const std::string kAddress = commands::kAddressRefused;

auto at(std::string tail) {
    return [tail](const std::string& dir) { return dir + tail; };
}
auto literal(std::string path) {
    return [path](const std::string&) { return path; };
}

const RuleCase kRules[] = {
    {"relative path", Command::application, literal("bin/recorder"), "", kPathMessage},
    {"bare name the PATH would find", Command::application, literal("sh"), "", kPathMessage},
    {"folder", Command::application, at("/folder"), "", kPathMessage},
    {"missing file", Command::application, at("/nothing"), "", kPathMessage},
    {"broken link", Command::application, at("/broken"), "", kPathMessage},
    {"file without execute bit", Command::application, at("/notes.txt"), "", kNotLaunchable},
    {"NUL in path", Command::application, [](const std::string& dir) { return dir + "/bin/recorder" + std::string(1, '\0') + "x"; }, "", kPathMessage},
    {"program", Command::application, at("/bin/recorder"), "", "", {"{dir}/bin/recorder"}, "{dir}/bin"},
    {"name with shell characters runs only itself", Command::application, at("/bin/my app; $(touch pwned) & x|y"), "", "",
     {"{dir}/bin/my app; $(touch pwned) & x|y"}, "{dir}/bin"},
    {"symlinked program keeps its own name and folder", Command::application, at("/folder/linked"), "", "",
     {"{dir}/folder/linked"}, "{dir}/folder"},
    {"desktop file", Command::application, at("/bin/Tool.Desktop"), "", "", {"{dir}/bin/recorder", "--from-desktop"}},
    {"browser with http address", Command::browser, at("/bin/recorder"), "http://example.test/a b?q=1", "",
     {"{dir}/bin/recorder", "http://example.test/a b?q=1"}},
    {"browser with bare http://", Command::browser, at("/bin/recorder"), "http://", "", {"{dir}/bin/recorder", "http://"}},
    {"desktop-file browser gets the address", Command::browser, at("/bin/Tool.Desktop"), "https://example.test/", "",
     {"{dir}/bin/recorder", "--from-desktop", "https://example.test/"}},
    {"address scheme in capitals", Command::browser, at("/bin/recorder"), "HTTP://x", kAddress},
    {"other scheme", Command::browser, at("/bin/recorder"), "file:///etc/passwd", kAddress},
    {"NUL in address", Command::browser, at("/bin/recorder"), std::string("https://a") + '\0' + "b", kAddress},
    {"NUL in browser path", Command::browser, [](const std::string& dir) { return dir + "/bin/recorder" + std::string(1, '\0'); }, "https://x", kBrowserPath},
    {"relative browser path", Command::browser, literal("bin/recorder"), "https://x", kBrowserPath},
    {"folder as browser with a bad address: the path comes first", Command::browser, at("/folder"), "ftp://x", kBrowserPath},
    {"browser without execute bit", Command::browser, at("/notes.txt"), "https://x", kNotLaunchable},
};

TEST_F(LaunchTest, Rules) {
    script(dir + "/bin/my app; $(touch pwned) & x|y", testfiles::read_text(dir + "/bin/recorder"));
    for (const RuleCase& rule : kRules) {
        SCOPED_TRACE(rule.name);
        const std::string path = rule.path(dir);
        const auto outcome = rule.command == Command::application ? commands::launch_application(path)
                                                                  : commands::launch_with_browser(path, rule.url);
        if (!rule.message.empty()) {
            EXPECT_FALSE(outcome.ok);
            EXPECT_EQ(outcome.error, rule.message);
            continue;
        }
        ASSERT_TRUE(outcome.ok) << outcome.error;
        const auto record = wait_for_record();
        ASSERT_TRUE(record.has_value()) << "the program did not run";
        std::vector<std::string> argv;
        for (const auto& each : rule.argv) argv.push_back(expand(each, dir));
        EXPECT_EQ(record->argv, argv);
        if (!rule.cwd.empty()) {
            EXPECT_EQ(record->cwd, expand(rule.cwd, dir));
        }
    }
    // Nothing in the name reached a shell.
    EXPECT_EQ(testfiles::listing(dir + "/bin").count("pwned"), 0u);
    EXPECT_FALSE(testfiles::exists("pwned"));
}

TEST_F(LaunchTest, StartFailureCarriesTheSystemText) {
    // Executable but not a format the kernel runs, and no shell is asked to try instead.
    script(dir + "/bin/garbage", "just text, no interpreter line\n");
    const auto outcome = commands::launch_application(dir + "/bin/garbage");
    ASSERT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "无法启动应用：Exec format error (os error 8)");
    const auto browser = commands::launch_with_browser(dir + "/bin/garbage", "https://x");
    EXPECT_EQ(browser.error, "无法启动浏览器：Exec format error (os error 8)");

    testfiles::write_text(dir + "/bin/Bad.desktop", "[Desktop Entry]\nType=Link\nURL=https://x\n");
    EXPECT_EQ(commands::launch_application(dir + "/bin/Bad.desktop").error, "无法启动应用：不是有效的 .desktop 启动器");
}

TEST_F(LaunchTest, ChildGetsTheStartEnvironmentWithoutTheProgramsOwnMarks) {
    ::setenv("QH_TEST_AT_START", "kept", 1);
    ::setenv("QUILLHARBOR_RESTARTED_FROM", "123", 1);
    ::setenv("DESKTOP_STARTUP_ID", "token", 1);
    commands::remember_launch_environment(environ);
    // Set later, the way the program sets things for its own web view.
    ::setenv("QH_TEST_SET_LATER", "1", 1);
    for (const std::string& path : {dir + "/bin/recorder", dir + "/bin/Tool.Desktop"}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(commands::launch_application(path).ok);
        const auto record = wait_for_record();
        ASSERT_TRUE(record.has_value());
        auto has = [&](const std::string& prefix) {
            for (const auto& line : record->env)
                if (line.rfind(prefix, 0) == 0) return true;
            return false;
        };
        EXPECT_TRUE(has("QH_TEST_AT_START=kept"));
        EXPECT_FALSE(has("QH_TEST_SET_LATER="));
        EXPECT_FALSE(has("QUILLHARBOR_RESTARTED_FROM="));
        EXPECT_FALSE(has("DESKTOP_STARTUP_ID="));
    }
    ::unsetenv("QH_TEST_SET_LATER");
    ::unsetenv("QUILLHARBOR_RESTARTED_FROM");
    ::unsetenv("DESKTOP_STARTUP_ID");
}

std::string status_field(pid_t pid, const std::string& field) {
    const std::string text = testfiles::read_text("/proc/" + std::to_string(pid) + "/status");
    const size_t at = text.find(field + ":");
    if (at == std::string::npos) return {};
    const size_t start = text.find_first_not_of(" \t", at + field.size() + 1);
    return text.substr(start, text.find('\n', start) - start);
}

TEST_F(LaunchTest, ChildIsCleanAndReaped) {
    // What a careless spawn would hand down: an open descriptor, a blocked and an ignored signal.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GT(leaked, 2);
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    auto old_handler = ::signal(SIGPIPE, SIG_IGN);

    // Long enough that a loaded machine still finds it running while it is looked at.
    auto spawned = commands::spawn_detached("/bin/sleep", {"30"}, dir);

    ::signal(SIGPIPE, old_handler);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(leaked);
    ASSERT_TRUE(spawned.ok()) << spawned.error();
    const pid_t pid = *spawned;
    const std::string proc = "/proc/" + std::to_string(pid);
    ASSERT_TRUE(spin_until([&] { return testfiles::read_text(proc + "/comm") == "sleep\n"; }));

    // Right after the exec the dynamic loader holds its cache and the libraries open for a
    // moment (long enough to be seen on a loaded machine); a descriptor handed down stays.
    const std::set<std::string> standard{"0", "1", "2"};
    spin_until([&] { return testfiles::listing(proc + "/fd") == standard; }, 15s);
    EXPECT_EQ(testfiles::listing(proc + "/fd"), standard);
    EXPECT_EQ(::getsid(pid), pid);
    EXPECT_EQ(status_field(pid, "SigBlk"), "0000000000000000");
    // glibc's posix_spawn leaves its two reserved signals (32 and 33) ignored across the exec;
    // nothing can name them, and a C library re-installs its own handlers for them at start.
    const unsigned long long ignored = std::stoull(status_field(pid, "SigIgn"), nullptr, 16);
    EXPECT_EQ(ignored & ~((1ULL << 31) | (1ULL << 32)), 0u) << std::hex << ignored;
    char cwd[4096] = {};
    ASSERT_GT(::readlink((proc + "/cwd").c_str(), cwd, sizeof cwd - 1), 0);
    EXPECT_EQ(std::string(cwd), dir);

    // Once it ends it is reaped, not left as a zombie.
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_TRUE(spin_until([&] { return !testfiles::exists(proc); })) << "state " << status_field(pid, "State");
}

}  // namespace
