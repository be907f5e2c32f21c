/*
 * Keeps one running program per data folder by pairing the folder lock with a session-bus name.
 * claim_single_instance makes the folder and takes the lock, waiting only when the restart mark is
 * set. If it wins, it wraps the lock in SingleInstance, whose Impl registers the Show object and
 * then requests the bus name. If another process holds the lock, it calls request_show, which
 * retries Show while the name has no owner. Show calls reaching the object run the handler from
 * set_show_handler, or are held in a flag until one is set, and destruction undoes the bus state
 * before releasing the lock.
 */
#include "shell/single_instance.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "config/app_config.h"
#include "shell/application.h"
#include "support/paths.h"

namespace quillharbor::shell {

namespace {

// Introspection data for the one object this instance exports: a single Show method with no
// arguments and no reply values.
constexpr const char* kIntrospection =
    "<node>"
    "  <interface name='com.quillharbor.desktop.Instance'>"
    "    <method name='Show'/>"
    "  </interface>"
    "</node>";

// Reply codes of the bus RequestName call: 1 means this connection now owns the name, 2 means it
// waits in the queue behind the current owner; any other code leaves asked_for_name false.
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kInQueue = 2;

}  // namespace

// Holds the lock for the life of the instance together with the bus state that stop() undoes; bus
// stays null when the session bus can't be reached, and object_id stays 0 until registration
// succeeds.
struct SingleInstance::Impl {
    InstanceLock lock;
    GDBusConnection* bus = nullptr;
    guint object_id = 0;
    bool asked_for_name = false;
    std::function<void()> show;
    // Set when a Show call arrives before any handler exists; set_show_handler consumes it once.
    bool show_waiting = false;

    // Runs the handler at once when there is one; otherwise only a flag is kept, so any number of
    // early Show calls collapse into one later delivery.
    void deliver_show() {
        if (show) {
            show();
        } else {
            show_waiting = true;
        }
    }

    static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                               GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Anything other than Show gets an unknown-method error and no handler runs.
        if (g_strcmp0(method, "Show") != 0) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                  "no method %s", method);
            return;
        }
        // The reply goes out before the handler runs, so a caller waiting in request_show is
        // answered however long showing the window takes.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        self->deliver_show();
    }

    // Registers the object, then asks for the name. Without "do not queue": a process that
    // restarted us may still own the name for a moment, and the bus hands it over when that
    // process is gone.
    void serve() {
        GError* error = nullptr;
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus == nullptr) {
            g_clear_error(&error);
            return;
        }
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        // Only method calls are handled: the property getter and setter are null.
        static const GDBusInterfaceVTable vtable = {&on_method_call, nullptr, nullptr, {}};
        // node->interfaces[0] is the single interface of kIntrospection; this Impl is the user
        // data, so it must stay at its address while registered, which the unique_ptr in
        // SingleInstance provides.
        object_id = g_dbus_connection_register_object(bus, kInstanceObjectPath, node->interfaces[0], &vtable, this,
                                                      nullptr, &error);
        g_dbus_node_info_unref(node);
        // On any failure in serve it returns with asked_for_name false, and on_bus() then reports
        // false.
        if (object_id == 0) {
            g_clear_error(&error);
            return;
        }
        // Flags are 0, so a name held by another owner puts this connection in the queue rather
        // than failing; the call waits at most 5000 ms.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", kInstanceBusName, 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            &error);
        if (reply == nullptr) {
            g_clear_error(&error);
            return;
        }
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
        // Both owning the name and queuing for it count as being on the bus, since a queued
        // connection receives the name when the owner leaves.
        asked_for_name = answer == kPrimaryOwner || answer == kInQueue;
    }

    // Undoes serve and does nothing when the bus was never obtained; a second call is harmless
    // because bus is cleared at the end.
    void stop() {
        if (bus == nullptr) return;
        if (asked_for_name) {
            // The name is released only when it was requested successfully; the reply is discarded
            // and errors are ignored, waiting at most 2000 ms.
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                g_variant_new("(s)", kInstanceBusName), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                nullptr);
            if (reply != nullptr) g_variant_unref(reply);
        }
        if (object_id != 0) g_dbus_connection_unregister_object(bus, object_id);
        g_object_unref(bus);
        bus = nullptr;
    }
};

// The lock moves into Impl before serve runs, so the name is only ever requested while this
// process holds the folder lock.
SingleInstance::SingleInstance(InstanceLock lock) : impl_(std::make_unique<Impl>()) {
    impl_->lock = std::move(lock);
    impl_->serve();
}

SingleInstance::~SingleInstance() {
    // Releases the bus name and object before the lock, the reverse of the order they were taken
    // in.
    impl_->stop();
    impl_->lock.release();
}

// A Show call stored before this call is replayed from an idle source on the main loop, not inside
// this call; the idle callback reads impl->show again, so it runs whatever handler is set when it
// fires.
void SingleInstance::set_show_handler(std::function<void()> handler) {
    impl_->show = std::move(handler);
    if (impl_->show_waiting && impl_->show) {
        impl_->show_waiting = false;
        g_idle_add(
            [](gpointer data) -> gboolean {
                auto* impl = static_cast<Impl*>(data);
                if (impl->show) impl->show();
                return G_SOURCE_REMOVE;
            },
            impl_.get());
    }
}

bool SingleInstance::on_bus() const { return impl_->asked_for_name; }

std::string request_show(const ClaimTimings& timings) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::string text = error != nullptr ? error->message : "no session bus";
        g_clear_error(&error);
        return text;
    }
    // Retries are bounded by handover_patience from the first attempt, but each Show call may
    // itself wait up to show_timeout_ms, so with the defaults one slow call can take 10 s, beyond
    // the 3 s retry window.
    const auto deadline = std::chrono::steady_clock::now() + timings.handover_patience;
    std::string failure;
    while (true) {
        // NO_AUTO_START keeps the bus from launching a service for the name; only an owner that is
        // already running answers.
        GVariant* reply = g_dbus_connection_call_sync(bus, kInstanceBusName, kInstanceObjectPath, kInstanceInterface,
                                                      "Show", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                      timings.show_timeout_ms, nullptr, &error);
        if (reply != nullptr) {
            g_variant_unref(reply);
            failure.clear();
            break;
        }
        // The running instance takes its name just after the lock; a start in between finds
        // no owner yet.
        const bool no_owner_yet = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                  g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
        failure = error->message;
        g_clear_error(&error);
        // Only the two no-owner errors are retried, every 100 ms; any other error, or the deadline
        // passing, ends the loop with that error's text. With the default 3000 ms patience that is
        // about 30 attempts.
        if (!no_owner_yet || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    g_object_unref(bus);
    return failure;
}

namespace {

// Prints the message to standard error, shows it in a startup dialog and yields exit status 1.
int report_start_failure(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    show_startup_failure_dialog(std::string(config::kProductName), message);
    return 1;
}

bool has_flag(const std::vector<std::string>& arguments, std::string_view flag) {
    // Skips arguments[0], the program path, and needs an exact whole-argument match.
    return arguments.size() > 1 && std::find(arguments.begin() + 1, arguments.end(), flag) != arguments.end();
}

}  // namespace

InstanceClaim claim_single_instance(const std::string& default_dir, const std::vector<std::string>& arguments,
                                    const ClaimTimings& timings) {
    // The mark is meant for this process only, not for the programs it starts later.
    const bool restarted = std::getenv(kRestartedFromVariable) != nullptr;
    ::unsetenv(kRestartedFromVariable);

    InstanceClaim claim;
    if (auto made = create_directories(default_dir); !made) {
        claim.exit_code = report_start_failure("failed to initialize data directory: 无法创建默认数据目录：" + made.error());
        return claim;
    }
    // Only a restarted process waits for the lock, restart_patience (10000 ms by default); a
    // normal start tries once with zero wait.
    auto lock = acquire_instance_lock(default_dir, restarted ? timings.restart_patience : std::chrono::milliseconds(0));
    // A failed outer result means the lock could not be tried at all; the inner value is empty
    // when another process holds the lock.
    if (!lock) {
        claim.exit_code = report_start_failure("failed to initialize data directory: " + lock.error());
        return claim;
    }
    if (*lock) {
        // Winning the lock makes this the running instance; exit_code stays 0 and the caller keeps
        // instance.
        claim.instance = std::make_unique<SingleInstance>(std::move(**lock));
        return claim;
    }

    // A start at log-on while the program already runs has nothing to add: the program
    // stays as it is.
    if (has_flag(arguments, "--minimized")) return claim;
    // Hand-over succeeded: instance is null and exit_code 0, so the caller ends quietly.
    if (request_show(timings).empty()) return claim;
    // The failure text from request_show is dropped; the user sees only the already-running
    // message and status 1.
    claim.exit_code = report_start_failure(kAlreadyRunning);
    return claim;
}

}  // namespace quillharbor::shell
