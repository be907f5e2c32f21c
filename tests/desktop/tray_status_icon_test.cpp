// The GTK status icon used when no StatusNotifierWatcher is on the bus. It needs an X display:
// the test uses $DISPLAY, or starts its own Xvfb, or is skipped. Button events go to the
// icon's XEmbed window the way the system tray would forward them.
#include <gtest/gtest.h>

// After gtest: the X11 headers define macros (None, Bool) that its templates use as names.
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shell/tray_backends.h"

namespace qs = quillharbor::shell;

namespace {

// Holds the pid only when start_xvfb launched Xvfb. TearDown stops that process and leaves a
// display taken from the environment alone.
GPid xvfb_pid = 0;
// Stays false until gtk_init_check succeeds, and every StatusIconTray test skips while it is
// false.
bool gtk_ready = false;

// Starts Xvfb on a free display number and points DISPLAY at it.
bool start_xvfb() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
    // The write end of the pipe is passed as a decimal descriptor number. With -displayfd, Xvfb
    // picks a free display itself and writes that number and a newline to the descriptor.
    const std::string fd = std::to_string(fds[1]);
    gchar* argv[] = {const_cast<gchar*>("/usr/bin/Xvfb"), const_cast<gchar*>("-displayfd"),
                     const_cast<gchar*>(fd.c_str()),      const_cast<gchar*>("-nolisten"),
                     const_cast<gchar*>("tcp"),           const_cast<gchar*>("-screen"),
                     const_cast<gchar*>("0"),             const_cast<gchar*>("640x480x24"),
                     nullptr};
    // LEAVE_DESCRIPTORS_OPEN lets Xvfb inherit the pipe's write end. DO_NOT_REAP_CHILD keeps
    // xvfb_pid valid for the waitpid in TearDown.
    const bool spawned =
        g_spawn_async(nullptr, argv, nullptr,
                      GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_LEAVE_DESCRIPTORS_OPEN |
                                  G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, &xvfb_pid, nullptr);
    // Closing the parent's copy of the write end lets the read loop see end-of-file if Xvfb exits
    // without writing, instead of blocking.
    close(fds[1]);
    std::string number;
    char c;
    while (spawned && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    // If Xvfb wrote "1\n", number is "1" and DISPLAY becomes ":1". An empty answer means no
    // display was announced.
    if (!spawned || number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

class GtkDisplay : public testing::Environment {
public:
    void SetUp() override {
        // Keeps GTK from trying to reach an accessibility bus, which a bare Xvfb session lacks.
        setenv("NO_AT_BRIDGE", "1", 1);
        const char* display = getenv("DISPLAY");
        if (!display || !*display) {
            // Returning here leaves gtk_ready false, so the tests skip rather than fail.
            if (!start_xvfb()) return;
        }
        // gtk_init_check reports a display that cannot be opened by returning false instead of
        // aborting the process.
        gtk_ready = gtk_init_check(nullptr, nullptr);
    }
    void TearDown() override {
        if (xvfb_pid > 0) {
            // SIGTERM stops Xvfb, and waitpid then reaps it, which the spawn flag left to this
            // code.
            kill(xvfb_pid, SIGTERM);
            waitpid(xvfb_pid, nullptr, 0);
        }
    }
};

// Registration happens during static initialization, so the display exists before any test runs.
// gtest owns the environment object.
const auto* const display_environment = testing::AddGlobalTestEnvironment(new GtkDisplay);

void drain() {
    // With FALSE the iteration never blocks. The loop ends once an iteration dispatches nothing,
    // so all pending idle and event work has run.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

std::string describe(const qs::TrayIconEvent& event) {
    // Both arrays follow the numeric order of the event kind and button enums. A left press gives
    // "click left down".
    const char* buttons[] = {"left", "right", "middle"};
    const char* kinds[] = {"click", "double_click", "enter", "move", "leave"};
    return std::string(kinds[int(event.kind)]) + " " + buttons[int(event.button)] + " " +
           (event.state == qs::TrayButtonState::down ? "down" : "up");
}

// The toplevel windows of one GTK type family.
template <class Test>
std::vector<GtkWidget*> toplevels(Test test) {
    std::vector<GtkWidget*> found;
    // The returned list holds no references on the windows, so only the list itself is freed.
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
        if (test(GTK_WIDGET(l->data))) found.push_back(GTK_WIDGET(l->data));
    }
    g_list_free(all);
    return found;
}

GtkWidget* menu_of_popup(GtkWidget* window) {
    // A GtkMenu is shown inside its own popup toplevel, so a toplevel whose child is a menu
    // identifies it.
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    return child && GTK_IS_MENU(child) ? child : nullptr;
}

class StatusIconTray : public testing::Test {
protected:
    void SetUp() override {
        if (!gtk_ready) GTEST_SKIP() << "no X display and no Xvfb";
        qs::TraySpec spec;
        spec.id = "com.quillharbor.desktop";
        spec.tooltip = "栖羽台 · 本地个人工作台";
        spec.items = {{"open", "打开栖羽台"}, {"quit", "退出"}};
        // A 2×2 RGBA icon needs 2 × 2 × 4 = 16 bytes, here all 0xff.
        spec.icon_width = 2;
        spec.icon_height = 2;
        spec.icon_rgba.assign(16, 0xff);
        // Both handlers capture the fixture. TearDown therefore destroys the tray before the
        // vectors they append to go away.
        qs::TrayHandlers handlers{
            .on_icon = [this](const qs::TrayIconEvent& event) { icon_events.push_back(describe(event)); },
            .on_menu = [this](const std::string& id) { menu_ids.push_back(id); },
        };
        auto made = qs::tray_detail::make_status_icon(spec, std::move(handlers));
        ASSERT_TRUE(made.ok()) << made.error();
        tray = std::move(*made);
        // Runs the main loop so windows the tray creates on it exist before the searches below.
        drain();

        // The status icon's XEmbed window is a GtkPlug, and exactly one must exist.
        const auto plugs = toplevels([](GtkWidget* w) { return GTK_IS_PLUG(w); });
        ASSERT_EQ(plugs.size(), 1u) << "the status icon's tray window is missing";
        icon_window = plugs.front();
        // Realizing gives the plug a GdkWindow, which send() uses as the event target.
        gtk_widget_realize(icon_window);
        // The popup menu already exists while hidden, so menu_shown() can query it before any
        // click.
        const auto popups = toplevels([](GtkWidget* w) { return menu_of_popup(w) != nullptr; });
        ASSERT_EQ(popups.size(), 1u);
        menu = menu_of_popup(popups.front());
    }

    void TearDown() override {
        // Destroying the tray first stops its handlers from running after the fixture's members
        // are gone, and drain processes the teardown.
        tray.reset();
        drain();
    }

    void send(GdkEventType type, guint button) {
        GdkEvent* event = gdk_event_new(type);
        // The event owns a reference on its window, which gdk_event_free drops. The extra ref
        // keeps the plug's window alive.
        event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(icon_window)));
        event->button.button = button;
        event->button.time = GDK_CURRENT_TIME;
        // Attaches the default seat's pointer, as a real device event would carry one.
        gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_widget_event(icon_window, event);
        gdk_event_free(event);
        // Lets the handlers and any menu popup finish before the caller checks icon_events or
        // visibility.
        drain();
    }

    bool menu_shown() { return gtk_widget_get_visible(menu); }

    std::unique_ptr<qs::Tray> tray;
    GtkWidget* icon_window = nullptr;
    GtkWidget* menu = nullptr;
    std::vector<std::string> icon_events;
    std::vector<std::string> menu_ids;
};

TEST_F(StatusIconTray, ButtonsBecomeClicksAndOnlyTheRightReleaseOpensTheMenu) {
    struct Step {
        GdkEventType type;
        guint button;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> events;
        bool menu;
    };
    // GDK follows a second press with a 2BUTTON_PRESS, so the double click case expects both a
    // click and a double_click for the second press.
    const Case cases[] = {
        {"left press", {{GDK_BUTTON_PRESS, 1}}, {"click left down"}, false},
        {"left release", {{GDK_BUTTON_RELEASE, 1}}, {"click left up"}, false},
        {"double click",
         {{GDK_BUTTON_PRESS, 1}, {GDK_BUTTON_RELEASE, 1}, {GDK_BUTTON_PRESS, 1}, {GDK_2BUTTON_PRESS, 1},
          {GDK_BUTTON_RELEASE, 1}},
         {"click left down", "click left up", "click left down", "double_click left down", "click left up"},
         false},
        {"middle click", {{GDK_BUTTON_PRESS, 2}, {GDK_BUTTON_RELEASE, 2}}, {"click middle down", "click middle up"},
         false},
        {"right press", {{GDK_BUTTON_PRESS, 3}}, {"click right down"}, false},
        {"right release", {{GDK_BUTTON_RELEASE, 3}}, {"click right up"}, true},
    };
    // Each case starts with no recorded events and, after the popdown below, with the menu hidden.
    for (const auto& c : cases) {
        icon_events.clear();
        for (const auto& step : c.steps) send(step.type, step.button);
        EXPECT_EQ(icon_events, c.events) << c.name;
        EXPECT_EQ(menu_shown(), c.menu) << c.name;
        gtk_menu_popdown(GTK_MENU(menu));
        drain();
    }
    // Opening the menu by right release must not activate any item.
    EXPECT_TRUE(menu_ids.empty());
}

TEST_F(StatusIconTray, MenuHoldsTheItemsInOrderAndReportsTheirIds) {
    gchar* tip = gtk_widget_get_tooltip_text(icon_window);
    EXPECT_STREQ(tip, "栖羽台 · 本地个人工作台");
    g_free(tip);
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    std::vector<std::string> labels;
    for (GList* l = items; l; l = l->next) {
        // Exact type equality rejects subclasses of GtkMenuItem, such as separator or check items.
        ASSERT_EQ(G_OBJECT_TYPE(l->data), GTK_TYPE_MENU_ITEM) << "not a plain item: " << G_OBJECT_TYPE_NAME(l->data);
        labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)));
        // Activating each child in list order must append its id in the same order, so the ids are
        // checked against the labels' order.
        gtk_menu_item_activate(GTK_MENU_ITEM(l->data));
        drain();
    }
    g_list_free(items);
    EXPECT_EQ(labels, (std::vector<std::string>{"打开栖羽台", "退出"}));
    EXPECT_EQ(menu_ids, (std::vector<std::string>{"open", "quit"}));
    // Menu activations go only to on_menu, never to on_icon.
    EXPECT_TRUE(icon_events.empty());
}

}  // namespace
