// The notification service on a private session bus, with and without the stand-in
// notification server of the end-to-end tests.
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "services/notification.h"

namespace qs = quillharbor::services;
using qs::Json;
using namespace std::chrono_literals;

namespace {

const std::string server_script = std::string(QH_SOURCE_DIR) + "/e2e/support/notification_server.py";

// Returns whatever the service passed to the callback before invoke returned; if the callback has
// not run by then, the caller gets the preset "no answer" failure.
qs::Outcome call(qs::Service& service, const std::string& command, Json args = Json::object()) {
    qs::Outcome answer = qs::Outcome::failure("no answer");
    service.invoke(qs::Invocation{command, std::move(args), "main"},
                   [&](qs::Outcome outcome) { answer = std::move(outcome); });
    return answer;
}

// Wraps title and body under an "options" object; one test also sends them flat to check that
// form.
Json notify_args(const std::string& title, const std::string& body) {
    return {{"options", {{"title", title}, {"body", body}}}};
}

// The stand-in server as a child process, with its JSON lines.
class Server {
public:
    // Spawns python3 on the script with any extra flags and keeps only its stdout pipe. The
    // constructor blocks until the server prints a line containing "ready", so the tests never
    // call the service before the server is up.
    explicit Server(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"/usr/bin/python3", server_script};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        GError* error = nullptr;
        // G_SPAWN_DO_NOT_REAP_CHILD leaves the child for the destructor's waitpid. If spawning
        // fails, pid_ stays 0 and out_ stays -1, so the destructor skips kill and close.
        if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                      &pid_, nullptr, &out_, nullptr, &error)) {
            ADD_FAILURE() << "cannot start the notification server: " << error->message;
            g_clear_error(&error);
            return;
        }
        // Non-blocking reads let next_line return -1 when no data is waiting instead of hanging
        // past its deadline.
        fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
        auto ready = next_line();
        if (!ready || !ready->contains("ready")) ADD_FAILURE() << "the notification server did not start";
    }

    // Stops the child with SIGTERM and reaps it before closing the pipe, then waits for the bus to
    // notice.
    ~Server() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (out_ >= 0) close(out_);
        // The bus drops the name when the process is gone; wait for that so the next test
        // starts from a bus without a server.
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            // Polls at most 200 times, 10 ms apart, which is roughly two seconds plus the time of
            // the calls themselves.
            for (int i = 0; i < 200; ++i) {
                GVariant* owned = g_dbus_connection_call_sync(
                    bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                    g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(b)"),
                    G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
                gboolean has_owner = FALSE;
                // A failed NameHasOwner call leaves has_owner FALSE, so an error ends the wait the
                // same way a free name does.
                if (owned != nullptr) {
                    g_variant_get(owned, "(b)", &has_owner);
                    g_variant_unref(owned);
                }
                if (!has_owner) break;
                std::this_thread::sleep_for(10ms);
            }
            g_object_unref(bus);
        }
    }

    // The next line the server printed, parsed, within `limit`.
    std::optional<Json> next_line(std::chrono::milliseconds limit = 10s) {
        // The deadline is fixed once, so several short reads cannot stretch the total wait beyond
        // `limit`.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            // buffer_ keeps the bytes after the first newline. If one read brought two lines, the
            // second is returned by the next call without reading again.
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                const std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                // Parses without exceptions; a malformed line comes back as a discarded value that
                // is checked next.
                Json parsed = Json::parse(line, nullptr, false);
                if (parsed.is_discarded()) {
                    ADD_FAILURE() << "not a JSON line: " << line;
                    return std::nullopt;
                }
                return parsed;
            }
            char chunk[4096];
            // Both end of file (0) and no data yet (-1 with EAGAIN) fall through to the deadline
            // check and a 5 ms sleep.
            const ssize_t n = out_ >= 0 ? read(out_, chunk, sizeof chunk) : -1;
            if (n > 0) {
                buffer_.append(chunk, static_cast<size_t>(n));
                continue;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(5ms);
        }
    }

private:
    // Zero means no child was started.
    GPid pid_ = 0;
    int out_ = -1;
    // Bytes read from the pipe that do not yet form a complete line.
    std::string buffer_;
};

// No Server is created here, so nothing owns the notification name on the bus.
TEST(Notification, WithoutAServerThereIsNoPermissionAndNotifyRejects) {
    auto service = qs::make_notification_service(2s);
    EXPECT_EQ(call(*service, "is_permission_granted").value, Json(false));
    EXPECT_EQ(call(*service, "request_permission").value, Json("denied"));
    EXPECT_EQ(call(*service, "permission_state").value, Json("denied"));
    auto shown = call(*service, "notify", notify_args("栖羽台提醒", "写周报"));
    EXPECT_FALSE(shown.ok);
    EXPECT_EQ(shown.error, "无法显示通知：桌面没有提供通知服务");
}

TEST(Notification, AServerGrantsPermissionAndReceivesTheNotification) {
    Server server;
    auto service = qs::make_notification_service(2s);
    EXPECT_EQ(call(*service, "is_permission_granted").value, Json(true));
    EXPECT_EQ(call(*service, "request_permission").value, Json("granted"));

    auto shown = call(*service, "notify", notify_args("栖羽台提醒", "写周报 & <草稿>"));
    ASSERT_TRUE(shown.ok) << shown.error;
    EXPECT_TRUE(shown.value.is_null());
    auto line = server.next_line();
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["app_name"], "栖羽台");
    EXPECT_EQ((*line)["summary"], "栖羽台提醒");
    EXPECT_EQ((*line)["body"], "写周报 & <草稿>");  // a server without markup gets the text as it is
    EXPECT_EQ((*line)["expire_timeout"], -1);
    EXPECT_EQ((*line)["hints"]["desktop-entry"], "com.quillharbor.desktop");

    // Flat options and a missing body are fine; a missing title is not.
    ASSERT_TRUE(call(*service, "notify", {{"title", "专注结束"}}).ok);
    line = server.next_line();
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["summary"], "专注结束");
    EXPECT_EQ((*line)["body"], "");
    // Options that have a body but no title make notify fail.
    EXPECT_FALSE(call(*service, "notify", {{"options", {{"body", "x"}}}}).ok);
}

TEST(Notification, BodyIsEscapedForAServerThatReadsMarkup) {
    // Advertising body-markup makes the service escape &, < and > in the body.
    Server server({"--capabilities", "body,body-markup"});
    auto service = qs::make_notification_service(2s);
    ASSERT_TRUE(call(*service, "notify", notify_args("提醒", "Tom & Jerry <b>")).ok);
    auto line = server.next_line();
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["body"], "Tom &amp; Jerry &lt;b&gt;");
    EXPECT_EQ((*line)["summary"], "提醒");
}

// The silent server receives the call but never replies, so the service's 500 ms limit decides how
// long notify takes.
TEST(Notification, AServerThatNeverAnswersDoesNotHoldTheCaller) {
    Server server({"--silent"});
    auto service = qs::make_notification_service(500ms);
    const auto started = std::chrono::steady_clock::now();
    auto shown = call(*service, "notify", notify_args("提醒", "正文"));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(shown.ok);
    // rfind with a start position of 0 only matches at the beginning, so this checks that the
    // error begins with the prefix.
    EXPECT_EQ(shown.error.rfind("无法显示通知：", 0), 0u) << shown.error;
    EXPECT_LT(took, 10s) << "the service's own half-second limit, not the bus's default of 25 s";
    EXPECT_TRUE(server.next_line());  // it did arrive; only the answer never came
}

}  // namespace
