// The tray icon on a private session bus, seen by the stand-in StatusNotifierWatcher of the
// end-to-end tests and by a second bus connection acting as the tray host.
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "shell/tray.h"

namespace qs = quillharbor::shell;

namespace {

// Bus name and object path that the watcher script owns while it serves; the tests ask the daemon
// about this name and read the registered items from this path.
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* tooltip = "栖羽台 · 本地个人工作台";
// Default limit for every pump_until wait in this file.
constexpr auto patience = std::chrono::seconds(10);

// Run with "serve", the script owns the watcher name and prints "registered <item>" and
// "unregistered <item>" lines. Run with other arguments, it acts as a client that drives the item.
const std::string watcher_script = std::string(QH_SOURCE_DIR) + "/e2e/support/sni_watcher.py";

// Runs the main context until `done` holds; the tray answers the bus from there.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = patience) {
    // Non-blocking iterations with a 5 ms sleep when idle; false once the limit passes with done()
    // still false.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Keeps the loop turning for the whole span, so late handlers run; the tests use it to show that
// no extra events arrive.
void pump_for(std::chrono::milliseconds span) {
    pump_until([] { return false; }, span);
}

// A child process with its standard output collected.
class Child {
public:
    // A null environment makes the child inherit this process's, including the private session bus
    // address. Only stdout is piped; the child's stderr goes to the test's own.
    explicit Child(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        GError* error = nullptr;
        const bool spawned = g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                                      nullptr, nullptr, &pid_, nullptr, &out_, nullptr, &error);
        if (!spawned) {
            ADD_FAILURE() << "cannot start " << args[0] << ": " << error->message;
            g_clear_error(&error);
            return;
        }
        // Non-blocking, so output() returns what has arrived without waiting for the child to
        // finish.
        fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
    }

    // A child still running is killed and reaped before its pipe is closed.
    ~Child() {
        if (running()) {
            kill(pid_, SIGKILL);
            wait();
        }
        if (out_ >= 0) close(out_);
    }

    // Polls with WNOHANG and keeps the first status collected; later calls return false without
    // another waitpid.
    bool running() {
        if (pid_ <= 0 || status_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return !status_;
    }

    // Blocks until the child exits, unless its status was already collected.
    void wait() {
        int status = 0;
        if (!status_ && waitpid(pid_, &status, 0) == pid_) status_ = status;
    }

    // Everything written so far.
    const std::string& output() {
        // Appends whatever the non-blocking pipe holds, then returns everything gathered so far;
        // safe to call again and again while the child runs.
        char buffer[4096];
        ssize_t n;
        while (out_ >= 0 && (n = read(out_, buffer, sizeof buffer)) > 0) output_.append(buffer, n);
        return output_;
    }

    // -1 while the child runs, or when it ended by a signal.
    int exit_code() const { return status_ && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1; }
    pid_t pid() const { return pid_; }

private:
    GPid pid_ = 0;
    int out_ = -1;
    std::optional<int> status_;
    std::string output_;
};

// The host side: a bus connection of its own, so calls reach the tray through the bus daemon.
class HostConnection {
public:
    // The address comes from the session-bus lookup. AUTHENTICATION_CLIENT does the client side of
    // authentication. MESSAGE_BUS_CONNECTION makes GLib say Hello, so this connection gets a
    // unique name of its own on the daemon.
    HostConnection() {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address) {
            bus_ = g_dbus_connection_new_for_address_sync(
                address,
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            g_free(address);
        }
        // Reports whichever error stopped it, from the address lookup or from the connection.
        if (!bus_) ADD_FAILURE() << "no session bus: " << error->message;
        g_clear_error(&error);
    }
    // Closing before the unref ends the connection at once.
    ~HostConnection() {
        if (bus_) {
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
    }

    // Calls asynchronously and pumps, since the callee may live on this thread's main context.
    // Returns the reply (owned by the caller) or nullptr with `error_text` set.
    GVariant* call(const std::string& dest, const std::string& path, const char* interface, const char* method,
                   GVariant* params, std::string* error_text = nullptr) {
        // Pending lives in this frame, and the callback writes into it. The 5000 ms call timeout
        // is shorter than the 10 s pump limit, so the callback runs before call() returns.
        struct Pending {
            bool done = false;
            GVariant* reply = nullptr;
            std::string error;
        } pending;
        // NO_AUTO_START stops the daemon from trying to activate a name with no owner, so calls to
        // an absent service fail at once.
        g_dbus_connection_call(
            bus_, dest.c_str(), path.c_str(), interface, method, params, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
            5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* pending = static_cast<Pending*>(data);
                GError* error = nullptr;
                pending->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                if (error) pending->error = error->message;
                g_clear_error(&error);
                pending->done = true;
            },
            &pending);
        pump_until([&] { return pending.done; });
        if (error_text) *error_text = pending.error;
        return pending.reply;
    }

    // Properties.Get replies with the value boxed as (v). The inner value is taken out and the
    // reply freed, and the caller owns the inner value. Any failure is a test failure and gives
    // nullptr.
    GVariant* property(const std::string& dest, const std::string& path, const char* interface, const char* name) {
        std::string error;
        GVariant* reply = call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", interface, name), &error);
        if (!reply) {
            ADD_FAILURE() << "Get " << name << ": " << error;
            return nullptr;
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }

    // Asks the bus daemon itself; a failed call counts as "not owned".
    bool has_owner(const char* name) {
        GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", g_variant_new("(s)", name));
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }

private:
    GDBusConnection* bus_ = nullptr;
};

// Takes ownership of value and frees it. "&s" borrows each string, which is copied before the
// free. A null value, from a failed Get, gives an empty list.
std::vector<std::string> strings_of(GVariant* value) {
    std::vector<std::string> strings;
    if (!value) return strings;
    GVariantIter iter;
    const gchar* text = nullptr;
    g_variant_iter_init(&iter, value);
    while (g_variant_iter_next(&iter, "&s", &text)) strings.emplace_back(text);
    g_variant_unref(value);
    return strings;
}

// Names are picked by each enumerator's integer value, so both arrays must follow the enums'
// declared order. For example, kind 0, button 0 and state down give "click left down".
std::string describe(const qs::TrayIconEvent& event) {
    const char* buttons[] = {"left", "right", "middle"};
    const char* kinds[] = {"click", "double_click", "enter", "move", "leave"};
    return std::string(kinds[int(event.kind)]) + " " + buttons[int(event.button)] + " " +
           (event.state == qs::TrayButtonState::down ? "down" : "up");
}

// No watcher script runs in this test, so the name must have no owner, and the tray must report no
// host.
TEST(TrayWithoutWatcher, ReportsNoHostAndFailsWithoutDisplay) {
    HostConnection host;
    ASSERT_FALSE(host.has_owner(watcher_name));
    EXPECT_FALSE(qs::Tray::host_present());

    // With no watcher the tray falls back to GTK's status icon, which needs a display.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    qs::TraySpec spec;
    spec.id = "com.quillharbor.desktop";
    spec.tooltip = tooltip;
    spec.items = {{"quit", "退出"}};
    // With both display variables gone, creation must fail, and the error must say "no display".
    auto tray = qs::Tray::create(spec, {});
    ASSERT_FALSE(tray.ok());
    EXPECT_NE(tray.error().find("no display"), std::string::npos) << tray.error();
}

// SetUp starts the watcher, creates the tray and waits for its registration. TearDown drops the
// tray before stopping the watcher.
class TrayOnBus : public testing::Test {
protected:
    void SetUp() override {
        start_watcher();
        ASSERT_TRUE(qs::Tray::host_present());

        qs::TraySpec spec;
        spec.id = "com.quillharbor.desktop";
        spec.tooltip = tooltip;
        spec.items = {{"open", "打开栖羽台"}, {"quit", "退出"}};
        // Two pixels, red half-transparent and opaque blue, to see the byte order.
        spec.icon_width = 2;
        spec.icon_height = 1;
        // RGBA bytes: red at alpha 0x80, then opaque blue. The IconPixmap check expects them
        // reordered as ARGB.
        spec.icon_rgba = {0xff, 0x00, 0x00, 0x80, 0x00, 0x00, 0xff, 0xff};
        // Both handlers record what arrives as text, so tests can compare whole sequences,
        // duplicates included.
        qs::TrayHandlers handlers{
            .on_icon = [this](const qs::TrayIconEvent& event) { icon_events.push_back(describe(event)); },
            .on_menu = [this](const std::string& id) { menu_ids.push_back(id); },
        };
        auto made = qs::Tray::create(spec, std::move(handlers));
        ASSERT_TRUE(made.ok()) << made.error();
        tray = std::move(*made);

        // The watcher prints "registered <bus name><path>". The text after the 11-character
        // prefix, up to the newline, is the item. It is split at its first slash into the service
        // name and the object path, the path keeping the slash.
        ASSERT_TRUE(pump_until([&] { return watcher->output().find("registered ") != std::string::npos; }))
            << "the tray never registered with the watcher";
        const auto& out = watcher->output();
        const auto start = out.find("registered ") + 11;
        item = out.substr(start, out.find('\n', start) - start);
        const auto slash = item.find('/');
        service = item.substr(0, slash);
        path = item.substr(slash);
    }

    // The tray goes first, so the watcher is still there when the tray ends.
    void TearDown() override {
        tray.reset();
        stop_watcher();
    }

    // Waits until the watcher owns its name or has ended, so a script that dies fails the setup at
    // once instead of after the whole wait.
    void start_watcher() {
        watcher = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/python3", watcher_script, "serve"});
        ASSERT_TRUE(pump_until([&] { return host.has_owner(watcher_name) || !watcher->running(); }));
        ASSERT_TRUE(watcher->running()) << "the stand-in watcher ended with " << watcher->exit_code();
    }

    // SIGTERM must end the script with status 0, and the name must leave the bus before a new
    // watcher is started.
    void stop_watcher() {
        if (!watcher) return;
        kill(watcher->pid(), SIGTERM);
        watcher->wait();
        EXPECT_EQ(watcher->exit_code(), 0);
        EXPECT_TRUE(pump_until([&] { return !host.has_owner(watcher_name); }));
        watcher.reset();
    }

    // Runs a client mode of the stand-in watcher while this thread keeps answering for the tray.
    std::pair<int, std::string> run_client(std::vector<std::string> args) {
        // Puts the interpreter and script in front of the client arguments. The loop pumps instead
        // of blocking in waitpid, because the client's calls to the tray are answered on this
        // thread.
        args.insert(args.begin(), {"/usr/bin/python3", watcher_script});
        Child client(std::move(args));
        EXPECT_TRUE(pump_until([&] { return !client.running(); }, std::chrono::seconds(20)));
        return {client.exit_code(), client.output()};
    }

    HostConnection host;
    std::unique_ptr<Child> watcher;
    std::unique_ptr<qs::Tray> tray;
    std::vector<std::string> icon_events;
    std::vector<std::string> menu_ids;
    std::string item, service, path;
};

TEST_F(TrayOnBus, RegistersAnItemWithTheTrayProperties) {
    // The item's bus name must begin with the interface name, this process's pid and a dash; the
    // watcher must list exactly this one item.
    EXPECT_EQ(service.rfind("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-", 0), 0u) << service;
    EXPECT_EQ(path, "/StatusNotifierItem");
    const auto registered =
        strings_of(host.property(watcher_name, watcher_path, watcher_name, "RegisteredStatusNotifierItems"));
    EXPECT_EQ(registered, std::vector<std::string>{item});

    GVariant* tip = host.property(service, path, item_interface, "ToolTip");
    ASSERT_TRUE(tip);
    // The ToolTip is (icon name, icon pixmaps, title, text); child 2 is the title.
    ASSERT_STREQ(g_variant_get_type_string(tip), "(sa(iiay)ss)");
    const gchar* tip_title = nullptr;
    g_variant_get_child(tip, 2, "&s", &tip_title);
    EXPECT_STREQ(tip_title, tooltip);
    g_variant_unref(tip);

    struct Expected {
        const char* name;
        const char* printed;
    };
    // Values are compared as g_variant_print text with type annotations, so the types must match
    // as well. For example, Menu must be an object path, not a string.
    const Expected table[] = {
        {"Category", "'ApplicationStatus'"},
        {"Id", "'com.quillharbor.desktop'"},
        {"Title", "'栖羽台'"},
        {"Status", "'Active'"},
        {"IconName", "''"},
        {"ItemIsMenu", "false"},
        {"Menu", "objectpath '/MenuBar'"},
        // ARGB in network order: alpha first.
        {"IconPixmap", "[(2, 1, [byte 0x80, 0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff])]"},
    };
    for (const auto& expected : table) {
        GVariant* value = host.property(service, path, item_interface, expected.name);
        ASSERT_TRUE(value) << expected.name;
        gchar* printed = g_variant_print(value, TRUE);
        EXPECT_STREQ(printed, expected.printed) << expected.name;
        g_free(printed);
        g_variant_unref(value);
    }
}

TEST_F(TrayOnBus, MenuLayoutHoldsTheItemsAndClicksReachTheHandler) {
    // Parent 0, depth -1 and no property names ask for the whole tree. The reply is (revision,
    // layout), and a layout is (id, properties, children), each child boxed in a variant.
    GVariant* layout = host.call(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                 g_variant_new("(iias)", 0, -1, nullptr));
    ASSERT_TRUE(layout);
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    std::vector<std::pair<int, std::string>> entries;
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        g_variant_unref(boxed);
        gint32 id = 0;
        GVariant* props = nullptr;
        g_variant_get_child(child, 0, "i", &id);
        g_variant_get_child(child, 1, "@a{sv}", &props);
        const gchar* label = "";
        g_variant_lookup(props, "label", "&s", &label);
        const gchar* type = nullptr;
        // A "type" property on an entry marks a separator, and the menu is meant to hold just the
        // two labelled entries.
        EXPECT_FALSE(g_variant_lookup(props, "type", "&s", &type)) << "a separator in the menu: " << type;
        entries.emplace_back(id, label);
        g_variant_unref(props);
        g_variant_unref(child);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].second, "打开栖羽台");
    EXPECT_EQ(entries[1].second, "退出");

    // Each click is sent with the numeric id from the layout and must come back as the spec's
    // string id, in the same order.
    const std::vector<std::string> expected_ids = {"open", "quit"};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        menu_ids.clear();
        GVariant* reply = host.call(service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                                    g_variant_new("(isvu)", entries[i].first, "clicked", g_variant_new_int32(0), 0u));
        ASSERT_TRUE(reply);
        g_variant_unref(reply);
        EXPECT_TRUE(pump_until([&] { return !menu_ids.empty(); })) << entries[i].second;
        // Once the first id has arrived, a short pump catches any second delivery of the same
        // click.
        pump_for(std::chrono::milliseconds(50));
        EXPECT_EQ(menu_ids, std::vector<std::string>{expected_ids[i]}) << entries[i].second;
    }
    EXPECT_TRUE(icon_events.empty());
}

TEST_F(TrayOnBus, ItemMethodsDeliverIconEvents) {
    struct Case {
        const char* method;
        GVariant* (*params)();
        std::vector<std::string> events;
    };
    // Activate gives a left click and SecondaryActivate a middle click, each as down then up.
    // ContextMenu and Scroll must succeed but give no icon event.
    const Case cases[] = {
        {"Activate", [] { return g_variant_new("(ii)", 10, 20); }, {"click left down", "click left up"}},
        {"SecondaryActivate", [] { return g_variant_new("(ii)", 10, 20); }, {"click middle down", "click middle up"}},
        {"ContextMenu", [] { return g_variant_new("(ii)", 10, 20); }, {}},
        {"Scroll", [] { return g_variant_new("(is)", 120, "vertical"); }, {}},
    };
    for (const auto& c : cases) {
        icon_events.clear();
        std::string error;
        GVariant* reply = host.call(service, path, item_interface, c.method, c.params(), &error);
        ASSERT_TRUE(reply) << c.method << ": " << error;
        g_variant_unref(reply);
        pump_for(std::chrono::milliseconds(50));
        EXPECT_EQ(icon_events, c.events) << c.method;
    }
    EXPECT_TRUE(menu_ids.empty());
}

TEST_F(TrayOnBus, RegistersAgainWhenTheWatcherRestarts) {
    // A freshly started watcher knows no items, so the tray must notice the name coming back and
    // register the same item again; the list then holds it once.
    stop_watcher();
    start_watcher();
    ASSERT_TRUE(pump_until([&] { return watcher->output().find("registered " + item) != std::string::npos; }))
        << "no new registration; the new watcher printed: " << watcher->output();
    const auto registered =
        strings_of(host.property(watcher_name, watcher_path, watcher_name, "RegisteredStatusNotifierItems"));
    EXPECT_EQ(registered, std::vector<std::string>{item});
}

TEST_F(TrayOnBus, StandInWatcherClientDrivesTheItem) {
    // Each client run drives the item over the bus while this thread answers. "tooltip" prints the
    // title, "menu" prints the labels, "activate" gives a left click, and "menu-click" with a
    // label gives its id. An unknown label ends the client with status 1.
    auto [code, out] = run_client({"tooltip"});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, std::string(tooltip) + "\n");

    std::tie(code, out) = run_client({"menu"});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "打开栖羽台\n退出\n");

    std::tie(code, out) = run_client({"activate"});
    EXPECT_EQ(code, 0);
    pump_for(std::chrono::milliseconds(50));
    EXPECT_EQ(icon_events, (std::vector<std::string>{"click left down", "click left up"}));

    std::tie(code, out) = run_client({"menu-click", "退出"});
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(pump_until([&] { return !menu_ids.empty(); }));
    EXPECT_EQ(menu_ids, std::vector<std::string>{"quit"});

    std::tie(code, out) = run_client({"menu-click", "没有这一项"});
    EXPECT_EQ(code, 1);
}

TEST_F(TrayOnBus, WatcherForgetsTheItemWhenTheTrayEnds) {
    // Destroying the tray must make the watcher drop the item, seen both in its output and in an
    // empty registered list.
    tray.reset();
    EXPECT_TRUE(pump_until([&] { return watcher->output().find("unregistered " + item) != std::string::npos; }));
    EXPECT_TRUE(
        strings_of(host.property(watcher_name, watcher_path, watcher_name, "RegisteredStatusNotifierItems")).empty());
}

}  // namespace
