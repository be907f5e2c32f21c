// The page's window.Notification, run under node against a fake bridge.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "services/service.h"
#include "shell/notification_script.h"

using quillharbor::services::Json;

namespace {

// `mode` decides what the fake core answers: "granted" (a server is there), "denied" (none),
// "throw" (the bridge itself throws).
const char* const harness_head = R"JS(
globalThis.window = globalThis;
const calls = [];
let mode = "granted";
window.__QUILLHARBOR__ = {
  desktop: true,
  invoke(name, args) {
    calls.push({ name, args });
    if (mode === "throw") throw new Error("bridge gone");
    if (name === "plugin:notification|request_permission") return Promise.resolve(mode);
    if (name === "plugin:notification|notify") {
      return mode === "granted" ? Promise.resolve(null) : Promise.reject("无法显示通知：桌面没有提供通知服务");
    }
    return Promise.reject("Command " + name + " not found");
  },
};
)JS";

// Runs in three phases by mode: granted, denied, then a bridge that throws. Each phase ends with
// settle, a 20 ms wait, so asynchronous show and error events fire before the next phase. The odd
// notification is made without new, with a Symbol title and a body getter that throws. The test
// expects title "Symbol(t)", body "" and no exception. In the throwing phase, requestPermission
// must still resolve and call its callback.
const char* const harness_tail = R"JS(
const settle = () => new Promise((resolve) => setTimeout(resolve, 20));
(async () => {
  const out = { events: [] };
  const seen = (what) => () => out.events.push(what);
  out.initial = Notification.permission;
  out.granted = await Notification.requestPermission();
  out.afterGrant = Notification.permission;

  const shown = new Notification("栖羽台提醒", { body: "写周报", icon: "/x.png" });
  shown.addEventListener("show", seen("show-listener"));
  shown.onshow = seen("show-handler");
  shown.onerror = seen("wrong-error");
  out.fields = { title: shown.title, body: shown.body, icon: shown.icon };
  out.isEventTarget = shown instanceof Notification && shown instanceof EventTarget;
  await settle();

  mode = "denied";
  out.denied = await Notification.requestPermission();
  out.afterDeny = Notification.permission;
  const refused = new Notification("专注结束");
  refused.addEventListener("error", seen("error-listener"));
  refused.onerror = () => { out.events.push("error-handler"); throw new Error("handler fails"); };
  await settle();

  mode = "throw";
  out.threw = false;
  try {
    const odd = Notification(Symbol.for("t"), { get body() { throw new Error("getter"); } });
    odd.addEventListener("error", seen("odd-error"));
    out.odd = { title: odd.title, body: odd.body };
    let answered = "";
    out.stateWhenBroken = await Notification.requestPermission((state) => (answered = state));
    out.callback = answered;
  } catch (error) {
    out.threw = String(error);
  }
  await settle();
  out.calls = calls;
  process.stdout.write(JSON.stringify(out));
})();
)JS";

TEST(NotificationScript, BehavesLikeThePagesNotificationAndNeverThrows) {
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array, not a string
    // literal.
    char folder[] = "/tmp/qh-notification-script-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string script = std::string(folder) + "/page.js";
    {
        std::ofstream out(script);
        out << harness_head << quillharbor::shell::notification_script() << harness_tail;
    }
    // stderr is discarded so that stdout holds only the JSON line the harness writes.
    FILE* pipe = ::popen(("node '" + script + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    // pclose gives node's exit status. It is non-zero when node is missing or the script fails,
    // and the output is printed with the failure.
    const int status = ::pclose(pipe);
    // The folder is removed before any assertion can end the test early.
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
    ASSERT_EQ(status, 0) << output;

    // The third argument false makes parse return a discarded value instead of throwing on output
    // that is not JSON.
    const Json out = Json::parse(output, nullptr, false);
    ASSERT_FALSE(out.is_discarded()) << output;
    EXPECT_EQ(out["initial"], "default");
    EXPECT_EQ(out["granted"], "granted");
    EXPECT_EQ(out["afterGrant"], "granted");
    EXPECT_EQ(out["fields"], Json::parse(R"({"title":"栖羽台提醒","body":"写周报","icon":"/x.png"})"));
    EXPECT_EQ(out["isEventTarget"], true);
    EXPECT_EQ(out["denied"], "denied");
    EXPECT_EQ(out["afterDeny"], "denied");
    EXPECT_EQ(out["threw"], false);
    // The Symbol title becomes its string form, and the throwing body getter leaves an empty body.
    EXPECT_EQ(out["odd"], Json::parse(R"J({"title":"Symbol(t)","body":""})J"));
    EXPECT_EQ(out["stateWhenBroken"], "denied");
    EXPECT_EQ(out["callback"], "denied");
    // Listeners first, then the on-handler; a failing handler stops nothing.
    EXPECT_EQ(out["events"], Json::parse(R"(["show-listener","show-handler","error-listener","error-handler","odd-error"])"));

    const Json& calls = out["calls"];
    // At least the permission request and the first notify must have reached the bridge.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0]["name"], "plugin:notification|request_permission");
    // The notify arguments carry only title and body; the icon given to the constructor is not
    // sent.
    const Json sent = Json::parse(R"({"name":"plugin:notification|notify","args":{"options":{"title":"栖羽台提醒","body":"写周报"}}})");
    EXPECT_EQ(calls[1], sent);
}

}  // namespace
