// The launcher's two commands against real files and real children. Runs on a private session
// bus because the desktop-file launcher announces launches there, and an application the
// desktop activates over the bus answers there.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/desktop_launcher.h"
#include "commands/launch.h"
#include "test_files.h"

using namespace quillharbor;
using namespace std::chrono_literals;

namespace {

// What the recorder script wrote: its working folder, its argument vector with $0 first, and one
// line per environment entry.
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
        // Non-blocking iterations drain every pending event of the global default context before
        // the 5 ms sleep, so reaping callbacks queued there run on this thread.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Reads lines from `at` up to a line equal to `stop`, which is consumed but not returned, leaving
// `at` just after it; for "a\nb\n--\nc" with `at` 0 and stop "--" it gives {"a","b"} and sets `at`
// to 7, and a last line without a newline is still returned.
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

// Replaces every "{dir}" (5 characters), searching again from the start each time.
std::string expand(std::string text, const std::string& dir) {
    for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
    return text;
}

// Sets a variable for one test and puts back what was there.
class ScopedVariable {
public:
    // Remembers the earlier value, or that there was none, before overwriting, so the destructor
    // can restore the exact prior state.
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* was = ::getenv(name)) previous_ = was;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that was unset before the test is unset again, not left as an empty string.
    ~ScopedVariable() {
        if (previous_) {
            ::setenv(name_, previous_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so `name` must outlive the object; the callers pass string
    // literals.
    const char* name_;
    std::optional<std::string> previous_;
};

class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        dir = folder.path();
        record_path = dir + "/record.txt";
        // Parents are listed before their children (data-home before data-home/applications,
        // system-b before its sub folders), since mkdir makes one level at a time.
        for (const char* each : {"/bin", "/folder", "/downloads", "/data-home", "/data-home/applications",
                                 "/data-home/applications-old", "/system-b", "/system-b/applications",
                                 "/system-b/applications/sub", "/system-c", "/system-c/applications"}) {
            ::mkdir((dir + each).c_str(), 0700);
        }
        // The applications folders of this test only, one of them reached through a link and
        // one holding a link out to the downloads.
        ::symlink((dir + "/system-c").c_str(), (dir + "/system-link").c_str());
        ::symlink((dir + "/downloads").c_str(), (dir + "/data-home/applications/dl").c_str());
        // The optionals hold the variables for the fixture's lifetime; their destructors put the
        // earlier values back when the test ends.
        data_home.emplace("XDG_DATA_HOME", dir + "/data-home");
        // The search list mixes a missing folder, a relative entry, a real folder and a link to
        // system-c, so the applications folders in use are data-home/applications,
        // system-b/applications and system-c/applications through the link.
        data_dirs.emplace("XDG_DATA_DIRS", dir + "/system-a:relative/share:" + dir + "/system-b:" + dir + "/system-link");
        // Writes its working folder, its argument vector and its environment, then moves the
        // record into place so a reader never sees half of it.
        script(dir + "/bin/recorder",
               "#!/bin/sh\nout='" + record_path +
                   "'\n{ pwd; printf '%s\\n' \"$0\" \"$@\"; echo --; env; } > \"$out.part\"\nmv \"$out.part\" \"$out\"\n");
        // A plain text file without the execute bit, used for the not-launchable rows.
        testfiles::write_text(dir + "/notes.txt", "not a program\n");
        ::chmod((dir + "/notes.txt").c_str(), 0644);
        ::symlink((dir + "/bin/recorder").c_str(), (dir + "/folder/linked").c_str());
        ::symlink((dir + "/nothing").c_str(), (dir + "/broken").c_str());
        // The suffix is ".Desktop" in capitals, yet the rows expect it run as a launcher with
        // --from-desktop, and the %U vanishes when no address is given.
        testfiles::write_text(dir + "/bin/Tool.Desktop",
                              "[Desktop Entry]\nType=Application\nName=Tool\nExec=\"" + dir +
                                  "/bin/recorder\" --from-desktop %U\n");
        ::chmod((dir + "/bin/Tool.Desktop").c_str(), 0755);
    }

    static void script(const std::string& path, const std::string& text) {
        testfiles::write_text(path, text);
        ::chmod(path.c_str(), 0755);
    }

    // Unlinking the record after reading it means the next launch's wait cannot pick up this one's
    // file.
    std::optional<Record> wait_for_record() {
        if (!spin_until([&] { return testfiles::exists(record_path); })) return std::nullopt;
        const std::string text = testfiles::read_text(record_path);
        ::unlink(record_path.c_str());
        Record record;
        size_t at = 0;
        auto head = lines_between(text, at, "--");
        // An empty head means the record had no working-folder line, which is treated like no
        // record at all.
        if (head.empty()) return std::nullopt;
        record.cwd = head.front();
        record.argv.assign(head.begin() + 1, head.end());
        // The environment runs from after "--" to the first empty line or the end of the text.
        record.env = lines_between(text, at, "");
        return record;
    }

    testfiles::TempFolder folder{"qh-launch"};
    std::string dir;
    std::string record_path;
    std::optional<ScopedVariable> data_home;
    std::optional<ScopedVariable> data_dirs;
};

enum class Command { application, browser };

// `path` is a function so that a row can make the files it needs under the test folder at the time
// it runs; `url` matters only for browser rows.
struct RuleCase {
    const char* name;
    Command command;
    std::function<std::string(const std::string& dir)> path;
    std::string url;
    // Empty: the launch succeeds and the record shows `argv` (with "{dir}" replaced) and `cwd`.
    std::string message;
    std::vector<std::string> argv = {};
    // Left empty, the working folder is not checked, as in the desktop-file rows.
    std::string cwd = {};
};

const std::string kPathMessage = commands::kApplicationPathInvalid;
const std::string kNotLaunchable = commands::kApplicationNotLaunchable;
const std::string kBrowserPath = commands::kBrowserPathInvalid;
const std::string kAddress = commands::kAddressRefused;

// A path below the test folder, built when the row runs.
auto at(std::string tail) {
    return [tail](const std::string& dir) { return dir + tail; };
}
// Ignores the test folder, for relative names and bare names.
auto literal(std::string path) {
    return [path](const std::string&) { return path; };
}
// A launcher file written where the case needs it; `line` is the Exec value as the file holds it.
auto launcher(std::string tail, mode_t mode, std::string line = "\"{dir}/bin/recorder\" %U") {
    return [=](const std::string& dir) {
        const std::string path = dir + tail;
        testfiles::write_text(path, "[Desktop Entry]\nType=Application\nName=Made\nExec=" + expand(line, dir) + "\n");
        ::chmod(path.c_str(), mode);
        return path;
    };
}
// A link at `tail` to `target`, after `make` made what the link leads to.
auto link_to(std::string tail, std::function<std::string(const std::string&)> make) {
    return [=](const std::string& dir) {
        ::symlink(make(dir).c_str(), (dir + tail).c_str());
        return dir + tail;
    };
}

// The browser command's start-failure prefix followed by the not-a-launcher text.
const std::string kNotALauncher = std::string(commands::kBrowserStartFailed) + commands::kNotADesktopLauncher;
// Holds double quotes and a shell command; if a shell ever parsed it, a file named PWNED would
// appear, which the end of Rules looks for.
const std::string kHostileAddress = "http://x/\"; touch PWNED; \"";

// Rows run in order; a row with a message expects exactly that error, the others expect the
// recorder's argv. The NUL rows add a NUL to an otherwise valid path or address, so cutting the
// string at the NUL would start the recorder instead of failing. The rows pairing a bad browser
// path with a bad address show that the path is judged first.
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
    {"desktop file with the execute bit", Command::application, at("/bin/Tool.Desktop"), "", "",
     {"{dir}/bin/recorder", "--from-desktop"}},
    // A launcher without the execute bit runs only from an applications folder.
    {"downloaded desktop file without the execute bit", Command::application, launcher("/downloads/Get.desktop", 0644),
     "", kNotLaunchable},
    {"downloaded desktop file as the browser", Command::browser, launcher("/downloads/Web.desktop", 0644),
     "https://x", kNotLaunchable},
    {"desktop file in the user's applications folder", Command::application,
     launcher("/data-home/applications/User.desktop", 0644), "", "", {"{dir}/bin/recorder"}},
    {"desktop file below a system applications folder", Command::application,
     launcher("/system-b/applications/sub/Sub.desktop", 0600), "", "", {"{dir}/bin/recorder"}},
    {"desktop file in an applications folder reached through a link", Command::application,
     launcher("/system-c/applications/C.desktop", 0644), "", "", {"{dir}/bin/recorder"}},
    {"a folder whose name only begins like an applications folder", Command::application,
     launcher("/data-home/applications-old/Old.desktop", 0644), "", kNotLaunchable},
    {"a link in an applications folder to a downloaded file", Command::application,
     link_to("/data-home/applications/Linked.desktop", launcher("/downloads/Target.desktop", 0644)), "",
     kNotLaunchable},
    {"a path through a linked folder in an applications folder", Command::application,
     [](const std::string& dir) {
         // The file is made in downloads but named through the dl link inside the user's
         // applications folder, so the path must be resolved before deciding where the launcher
         // lies.
         launcher("/downloads/Through.desktop", 0644)(dir);
         return dir + "/data-home/applications/dl/Through.desktop";
     },
     "", kNotLaunchable},
    {"a link elsewhere to a file in an applications folder", Command::application,
     link_to("/downloads/Shortcut.desktop", launcher("/data-home/applications/Real.desktop", 0644)), "", "",
     {"{dir}/bin/recorder"}},
    {"a FIFO named like a launcher", Command::application,
     [](const std::string& dir) {
         ::mkfifo((dir + "/bin/pipe.desktop").c_str(), 0755);
         // A FIFO with the execute bits and a launcher suffix is refused as a path instead of
         // being opened and read.
         return dir + "/bin/pipe.desktop";
     },
     "", kPathMessage},
    // Field codes inside quotes would let the address end the quoted text.
    {"field code inside double quotes", Command::browser,
     launcher("/bin/Quoted.desktop", 0755, "sh -c \"echo %u >> {dir}/log\""), kHostileAddress, kNotALauncher},
    {"field code inside single quotes", Command::browser,
     launcher("/bin/Single.desktop", 0755, "sh -c 'echo %u >> {dir}/log'"), kHostileAddress, kNotALauncher},
    {"field code after an escaping backslash", Command::browser,
     launcher("/bin/Escaped.desktop", 0755, "\"{dir}/bin/recorder\" \\\\%u"), "https://x", kNotALauncher},
    {"field code in a comment", Command::browser, launcher("/bin/Comment.desktop", 0755, "\"{dir}/bin/recorder\" #%u"),
     "https://x", kNotALauncher},
    {"field code inside quotes, started as a program", Command::application,
     launcher("/bin/QuotedApp.desktop", 0755, "sh -c \"echo %f >> {dir}/log\""), "",
     std::string(commands::kApplicationStartFailed) + commands::kNotADesktopLauncher},
    {"percent signs in quotes, an escaped quote and field codes outside", Command::browser,
     launcher("/bin/Fine.desktop", 0755, "\"{dir}/bin/recorder\" \"100%% \\\\\"sure\\\\\"\" --url=%u"),
     kHostileAddress, "", {"{dir}/bin/recorder", "100% \"sure\"", "--url=http://x/%22;%20touch%20PWNED;%20%22"}},
    {"browser with http address", Command::browser, at("/bin/recorder"), "http://example.test/a b?q=1", "",
     {"{dir}/bin/recorder", "http://example.test/a b?q=1"}},
    {"browser with bare http://", Command::browser, at("/bin/recorder"), "http://", "", {"{dir}/bin/recorder", "http://"}},
    {"desktop-file browser gets the address", Command::browser, at("/bin/Tool.Desktop"), "https://example.test/", "",
     {"{dir}/bin/recorder", "--from-desktop", "https://example.test/"}},
    {"desktop-file browser gets the address serialized, its escapes kept", Command::browser, at("/bin/Tool.Desktop"),
     "http://example.test/a b\"c`?q=a%26b&x=中#f g", "",
     {"{dir}/bin/recorder", "--from-desktop", "http://example.test/a%20b%22c%60?q=a%26b&x=%E4%B8%AD#f%20g"}},
    {"desktop-file browser with an address that is no URI", Command::browser, at("/bin/Tool.Desktop"), "http://[x/",
     kAddress},
    {"address scheme in capitals", Command::browser, at("/bin/recorder"), "HTTP://x", kAddress},
    {"other scheme", Command::browser, at("/bin/recorder"), "file:///etc/passwd", kAddress},
    {"NUL in address", Command::browser, at("/bin/recorder"), std::string("https://a") + '\0' + "b", kAddress},
    {"NUL in browser path", Command::browser, [](const std::string& dir) { return dir + "/bin/recorder" + std::string(1, '\0'); }, "https://x", kBrowserPath},
    {"relative browser path", Command::browser, literal("bin/recorder"), "https://x", kBrowserPath},
    {"folder as browser with a bad address: the path comes first", Command::browser, at("/folder"), "ftp://x", kBrowserPath},
    {"folder as browser with a NUL in the address", Command::browser, at("/folder"), std::string("https://a") + '\0',
     kBrowserPath},
    {"missing browser with a bad address", Command::browser, at("/nothing"), "ftp://x", kBrowserPath},
    {"browser without execute bit and a bad address", Command::browser, at("/notes.txt"), "ftp://x", kNotLaunchable},
    {"browser without execute bit", Command::browser, at("/notes.txt"), "https://x", kNotLaunchable},
};

TEST_F(LaunchTest, Rules) {
    // A copy of the recorder whose name holds shell characters, for the row that expects it to run
    // under exactly that name.
    script(dir + "/bin/my app; $(touch pwned) & x|y", testfiles::read_text(dir + "/bin/recorder"));
    for (const RuleCase& rule : kRules) {
        SCOPED_TRACE(rule.name);
        const std::string path = rule.path(dir);
        // Each row goes to one of the two commands; the browser path also gets the row's address.
        const auto outcome = rule.command == Command::application ? commands::launch_application(path)
                                                                  : commands::launch_with_browser(path, rule.url);
        // Error rows expect no launch, so no record is waited for.
        if (!rule.message.empty()) {
            EXPECT_FALSE(outcome.ok);
            EXPECT_EQ(outcome.error, rule.message);
            continue;
        }
        ASSERT_TRUE(outcome.ok) << outcome.error;
        const auto record = wait_for_record();
        ASSERT_TRUE(record.has_value()) << "the program did not run";
        std::vector<std::string> argv;
        // Expected arguments hold "{dir}", so they are expanded for this run before the
        // comparison.
        for (const auto& each : rule.argv) argv.push_back(expand(each, dir));
        EXPECT_EQ(record->argv, argv);
        if (!rule.cwd.empty()) {
            EXPECT_EQ(record->cwd, expand(rule.cwd, dir));
        }
    }
    // Nothing in the name or the address reached a shell.
    EXPECT_EQ(testfiles::listing(dir + "/bin").count("pwned"), 0u);
    EXPECT_FALSE(testfiles::exists("pwned"));
    EXPECT_FALSE(testfiles::exists("PWNED"));
    EXPECT_FALSE(testfiles::exists(dir + "/log"));
}

TEST_F(LaunchTest, StartFailureCarriesTheSystemText) {
    // Executable but not a format the kernel runs, and no shell is asked to try instead.
    script(dir + "/bin/garbage", "just text, no interpreter line\n");
    const auto outcome = commands::launch_application(dir + "/bin/garbage");
    ASSERT_FALSE(outcome.ok);
    // The report is the command's prefix plus the system's error text with its number, here
    // ENOEXEC (os error 8).
    EXPECT_EQ(outcome.error, "无法启动应用：Exec format error (os error 8)");
    const auto browser = commands::launch_with_browser(dir + "/bin/garbage", "https://x");
    EXPECT_EQ(browser.error, "无法启动浏览器：Exec format error (os error 8)");

    // A Link-type entry with the execute bit is refused as not a valid launcher rather than
    // opened.
    testfiles::write_text(dir + "/bin/Bad.desktop", "[Desktop Entry]\nType=Link\nURL=https://x\n");
    ::chmod((dir + "/bin/Bad.desktop").c_str(), 0755);
    EXPECT_EQ(commands::launch_application(dir + "/bin/Bad.desktop").error, "无法启动应用：不是有效的 .desktop 启动器");
}

TEST_F(LaunchTest, ChildGetsTheStartEnvironmentWithoutTheProgramsOwnMarks) {
    ::setenv("QH_TEST_AT_START", "kept", 1);
    ::setenv("QUILLHARBOR_RESTARTED_FROM", "123", 1);
    ::setenv("DESKTOP_STARTUP_ID", "token", 1);
    // The snapshot is taken here; QUILLHARBOR_RESTARTED_FROM and DESKTOP_STARTUP_ID are in it, yet
    // the child must not see them, so they are dropped from what is handed down.
    commands::remember_launch_environment(environ);
    // Set later, the way the program sets things for its own web view.
    ::setenv("QH_TEST_SET_LATER", "1", 1);
    // A plain program and a desktop launcher must both receive the same start environment.
    for (const std::string& path : {dir + "/bin/recorder", dir + "/bin/Tool.Desktop"}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(commands::launch_application(path).ok);
        const auto record = wait_for_record();
        ASSERT_TRUE(record.has_value());
        // rfind at position 0 is a prefix test, so "NAME=" matches the entry whatever its value.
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

// An application on the test's bus, on a connection and a thread of its own, as one that the
// desktop activates over the bus would be: it owns `name` and, unless told otherwise, serves
// org.freedesktop.Application at the path that name gives.
class BusApplication {
public:
    // answers replies with nothing, refuses replies with a bus error, and vanishes drops its
    // connection without replying; serves_nothing registers no object, so on_call never runs for
    // it.
    enum class Behaviour { answers, refuses, vanishes, serves_nothing };

    // Blocks until run() has reported ready or failed, so ready() is final as soon as the
    // constructor returns.
    BusApplication(std::string name, Behaviour behaviour) : name_(std::move(name)), behaviour_(behaviour) {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return state_ != State::starting; });
    }
    ~BusApplication() {
        // loop_ is set before set_state, which the constructor waited for, so its value here is
        // final; null means run() has already returned.
        if (loop_ != nullptr) {
            // The loop runs on the application's own thread, so quitting is posted to that
            // thread's context and join then waits for run() to finish.
            g_main_context_invoke(
                context_,
                [](gpointer loop) {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return gboolean(G_SOURCE_REMOVE);
                },
                loop_);
        }
        thread_.join();
    }

    bool ready() {
        std::lock_guard lock(mutex_);
        return state_ == State::ready;
    }
    // "Activate" or "Open", then each URI the call carried.
    std::vector<std::vector<std::string>> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    enum class State { starting, ready, failed };

    // Only the object path and these method signatures matter to the caller; ActivateAction is
    // declared but recorded like any other call.
    static constexpr const char* kInterface = R"(<node><interface name="org.freedesktop.Application">
        <method name="Activate"><arg type="a{sv}" direction="in"/></method>
        <method name="Open"><arg type="as" direction="in"/><arg type="a{sv}" direction="in"/></method>
        <method name="ActivateAction"><arg type="s" direction="in"/><arg type="av" direction="in"/><arg type="a{sv}" direction="in"/></method>
      </interface></node>)";

    // Wakes the constructor, which waits on this change.
    void set_state(State state) {
        std::lock_guard lock(mutex_);
        state_ = state;
        changed_.notify_all();
    }

    // Runs on the application's thread; for Open the string array is taken out and the platform
    // data skipped through the null pointer given for @a{sv}.
    static void on_call(GDBusConnection* connection, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<BusApplication*>(data);
        std::vector<std::string> call{method};
        if (std::string(method) == "Open") {
            GVariantIter* uris = nullptr;
            g_variant_get(parameters, "(as@a{sv})", &uris, nullptr);
            for (const gchar* uri = nullptr; g_variant_iter_next(uris, "&s", &uri);) call.emplace_back(uri);
            g_variant_iter_free(uris);
        }
        {
            // The call is recorded before any reply, so the test sees it even when the application
            // refuses or vanishes.
            std::lock_guard lock(self->mutex_);
            self->calls_.push_back(call);
        }
        switch (self->behaviour_) {
            case Behaviour::answers: g_dbus_method_invocation_return_value(invocation, nullptr); break;
            case Behaviour::refuses:
                g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Error.Busy", "not now");
                break;
            default:
                // Gone without a word: the bus answers for it.
                g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
                // The handler owns the invocation; with no reply sent it must be released here.
                g_object_unref(invocation);
                break;
        }
    }

    // A private context pushed as thread default makes the connection's callbacks dispatch on this
    // thread instead of in the test thread's default context, which spin_until drives.
    void run() {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        // A new connection rather than the shared session one, so the application has its own
        // unique name on the bus, apart from the launcher's.
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            g_getenv("DBUS_SESSION_BUS_ADDRESS"),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        bool served = connection != nullptr;
        if (served && behaviour_ != Behaviour::serves_nothing) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
            // The object path follows from the name: "org.example.Activated1" gives
            // "/org/example/Activated1".
            std::string path = "/" + name_;
            std::replace(path.begin(), path.end(), '.', '/');
            // Static, since the registration keeps a pointer to the table for as long as the
            // object is registered.
            static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
            served = g_dbus_connection_register_object(connection, path.c_str(), node->interfaces[0], &vtable, this,
                                                       nullptr, nullptr) != 0;
            g_dbus_node_info_unref(node);
        }
        if (served) {
            // Flag 4 is the bus's do-not-queue flag: the request either makes this connection the
            // owner or fails at once.
            GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "RequestName",
                                                          g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            guint32 answer = 0;
            if (reply != nullptr) {
                g_variant_get(reply, "(u)", &answer);
                g_variant_unref(reply);
            }
            served = answer == 1;  // the primary owner
        }
        // The loop exists only for a served application; a failed one ends run() right after
        // reporting.
        if (served) loop_ = g_main_loop_new(context_, FALSE);
        set_state(served ? State::ready : State::failed);
        if (served) g_main_loop_run(loop_);
        if (loop_ != nullptr) g_main_loop_unref(loop_);
        g_clear_error(&error);
        // The connection is released before the context is popped and freed.
        if (connection != nullptr) g_object_unref(connection);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    std::string name_;
    Behaviour behaviour_;
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    // Guards state_ and calls_, which both threads touch.
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::starting;
    std::vector<std::vector<std::string>> calls_;
};

TEST_F(LaunchTest, ApplicationsActivatedOverTheBusMustAnswer) {
    using Behaviour = BusApplication::Behaviour;
    struct Case {
        const char* name;
        std::optional<Behaviour> application;  // none: nothing on the bus owns the name
        Command command;
        // Empty: the launch succeeds and the application saw `call`.
        std::string message;
        std::vector<std::string> call = {};
    };
    const std::string app_failed = commands::kApplicationStartFailed;
    const Case cases[] = {
        {"an application that answers Activate", Behaviour::answers, Command::application, "", {"Activate"}},
        {"a browser that answers Open with the address", Behaviour::answers, Command::browser, "",
         {"Open", "https://example.test/a%20b"}},
        {"an application that refuses", Behaviour::refuses, Command::application, app_failed + "not now"},
        {"a browser that refuses", Behaviour::refuses, Command::browser,
         std::string(commands::kBrowserStartFailed) + "not now"},
        {"a name nothing on the bus owns or can start", std::nullopt, Command::application, app_failed},
        {"an owner that serves nothing at the application's path", Behaviour::serves_nothing, Command::application,
         app_failed},
        {"an application that goes away without answering", Behaviour::vanishes, Command::application, app_failed},
    };
    // Counts cases so each gets its own bus name.
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A name of its own per case: a vanished owner's name must not linger into the next.
        const std::string name = "org.example.Activated" + std::to_string(++serial);
        // The file's base name is the bus name, which is how a DBusActivatable launcher names the
        // application to activate.
        const std::string path = dir + "/bin/" + name + ".desktop";
        // The Exec line would leave a record if it ran instead of the activation.
        testfiles::write_text(path, "[Desktop Entry]\nType=Application\nName=Bus\nDBusActivatable=true\nExec=\"" + dir +
                                        "/bin/recorder\" %U\n");
        ::chmod(path.c_str(), 0755);
        std::optional<BusApplication> application;
        // The application is up and owns its name before the launch, so the outcome depends only
        // on its behaviour.
        if (c.application) {
            application.emplace(name, *c.application);
            ASSERT_TRUE(application->ready());
        }
        const auto outcome = c.command == Command::application
                                 ? commands::launch_application(path)
                                 : commands::launch_with_browser(path, "https://example.test/a b");
        // Success means exactly one call, with the address escaped as a URI ("a b" becomes
        // "a%20b").
        if (c.message.empty()) {
            EXPECT_TRUE(outcome.ok) << outcome.error;
            EXPECT_EQ(application->calls(), std::vector<std::vector<std::string>>{c.call});
        } else {
            EXPECT_FALSE(outcome.ok) << "reported as started";
            // Only the prefix is fixed; the rest is the text of the bus or application error.
            EXPECT_TRUE(outcome.error.starts_with(c.message)) << outcome.error;
            // Something must follow the prefix, so the report says why the start failed.
            EXPECT_GT(outcome.error.size(), std::string(commands::kApplicationStartFailed).size()) << "says why";
        }
    }
    // Not waited for: a child already done would have left it.
    EXPECT_FALSE(testfiles::exists(record_path)) << "an Exec line ran";
}

// Finds "field:" in the process's status text and returns the value up to the line's end, skipping
// spaces and tabs; "SigBlk:\t0000000000000000" gives "0000000000000000", and a missing field gives
// an empty string.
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
    // The signal mask and the SIGPIPE disposition are put back right after the spawn, so only the
    // child can show whether they were reset.
    auto old_handler = ::signal(SIGPIPE, SIG_IGN);

    // Long enough that a loaded machine still finds it running while it is looked at.
    auto spawned = commands::spawn_detached("/bin/sleep", {"30"}, dir);

    ::signal(SIGPIPE, old_handler);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(leaked);
    // Checked only after the parent's state is restored, so a failed ASSERT does not leave the
    // mask or the handler changed.
    ASSERT_TRUE(spawned.ok()) << spawned.error();
    const pid_t pid = *spawned;
    const std::string proc = "/proc/" + std::to_string(pid);
    // comm changes to "sleep" at the exec, so this waits until the child runs the new program.
    ASSERT_TRUE(spin_until([&] { return testfiles::read_text(proc + "/comm") == "sleep\n"; }));

    // Right after the exec the dynamic loader opens its cache and the libraries for a moment
    // (and before it does, the listing looks clean too), so the descriptors are counted once
    // the program has reached its sleep; a descriptor handed down stays.
    const auto sleeping = [&] {
        const std::string call = testfiles::read_text(proc + "/syscall");
        // The first field of the syscall file is the number of the call the process is blocked in.
        if (call.empty()) {
            // Where the system call cannot be read: the C library is mapped and the program waits.
            return testfiles::read_text(proc + "/maps").find("libc.so") != std::string::npos &&
                   status_field(pid, "State").rfind("S", 0) == 0;
        }
        const long number = std::strtol(call.c_str(), nullptr, 10);
        return number == SYS_clock_nanosleep || number == SYS_nanosleep;
    };
    ASSERT_TRUE(spin_until(sleeping, 60s)) << testfiles::read_text(proc + "/syscall");
    // Only standard input, output and error may be open in the child.
    const std::set<std::string> standard{"0", "1", "2"};
    EXPECT_EQ(testfiles::listing(proc + "/fd"), standard);
    // A session id equal to the pid means the child leads a session of its own.
    EXPECT_EQ(::getsid(pid), pid);
    EXPECT_EQ(status_field(pid, "SigBlk"), "0000000000000000");
    // glibc's posix_spawn leaves its two reserved signals (32 and 33) ignored across the exec;
    // nothing can name them, and a C library re-installs its own handlers for them at start.
    const unsigned long long ignored = std::stoull(status_field(pid, "SigIgn"), nullptr, 16);
    // Signal n is bit n-1 of the mask, so signals 32 and 33 are bits 31 and 32; any other set bit
    // means an ignored signal was handed down.
    EXPECT_EQ(ignored & ~((1ULL << 31) | (1ULL << 32)), 0u) << std::hex << ignored;
    char cwd[4096] = {};
    ASSERT_GT(::readlink((proc + "/cwd").c_str(), cwd, sizeof cwd - 1), 0);
    // The working folder is the one passed to spawn_detached.
    EXPECT_EQ(std::string(cwd), dir);

    // Once it ends it is reaped, not left as a zombie.
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    // /proc/pid stays while the child is a zombie and disappears only once it is reaped, which
    // happens while spin_until drives the main context.
    EXPECT_TRUE(spin_until([&] { return !testfiles::exists(proc); })) << "state " << status_field(pid, "State");
}

}  // namespace
