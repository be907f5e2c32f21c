#!/usr/bin/python3
"""A stand-in desktop notification server for tests.

Run it with Debian's /usr/bin/python3 (python3-gi). It owns org.freedesktop.Notifications on
the session bus, implements Notify, GetCapabilities, GetServerInformation and
CloseNotification, and prints JSON lines, each flushed at once: {"ready": true} once it owns
the name, then one per Notify call: {"id", "app_name", "app_icon", "summary", "body",
"hints", "expire_timeout"} (hints holds the string hints only).

  --capabilities LIST   comma-separated capabilities to report (default "body")
  --silent              take Notify calls but never answer them (to test time-outs)

It ends on SIGTERM or SIGINT.
"""

import argparse
import json
import signal
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
CALL_TIMEOUT_MS = 5000

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="GetCapabilities">
      <arg name="capabilities" type="as" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/>
      <arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/>
      <arg name="spec_version" type="s" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg name="id" type="u" direction="in"/>
    </method>
    <signal name="NotificationClosed">
      <arg name="id" type="u"/>
      <arg name="reason" type="u"/>
    </signal>
    <signal name="ActionInvoked">
      <arg name="id" type="u"/>
      <arg name="action_key" type="s"/>
    </signal>
  </interface>
</node>
"""


def emit(record):
    sys.stdout.write(json.dumps(record, ensure_ascii=False) + "\n")
    sys.stdout.flush()


class Server:
    def __init__(self, bus, capabilities, silent):
        self.bus = bus
        self.capabilities = capabilities
        self.silent = silent
        self.next_id = 1
        self.unanswered = []  # kept alive so that silent calls stay pending

    def start(self):
        info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
        self.bus.register_object(PATH, info, self.on_method_call, None, None)
        do_not_queue = 4
        reply = self.bus.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            GLib.Variant("(su)", (NAME, do_not_queue)), GLib.VariantType("(u)"),
            Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
        if reply.unpack()[0] != 1:
            raise RuntimeError(NAME + " is already owned on this bus")

    def on_method_call(self, bus, sender, path, interface, method, params, invocation):
        if method == "Notify":
            app_name, replaces_id, app_icon, summary, body, _actions, hints, expire_timeout = params.unpack()
            notification_id = replaces_id or self.next_id
            if not replaces_id:
                self.next_id += 1
            emit({
                "id": notification_id,
                "app_name": app_name,
                "app_icon": app_icon,
                "summary": summary,
                "body": body,
                "hints": {key: value for key, value in hints.items() if isinstance(value, str)},
                "expire_timeout": expire_timeout,
            })
            if self.silent:
                self.unanswered.append(invocation)
                return
            invocation.return_value(GLib.Variant("(u)", (notification_id,)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (self.capabilities,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "quillharbor tests", "1.0", "1.2")))
        elif method == "CloseNotification":
            (notification_id,) = params.unpack()
            invocation.return_value(None)
            bus.emit_signal(None, PATH, NAME, "NotificationClosed", GLib.Variant("(uu)", (notification_id, 3)))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", "no method " + method)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--capabilities", default="body")
    parser.add_argument("--silent", action="store_true")
    options = parser.parse_args()
    capabilities = [c for c in options.capabilities.split(",") if c]

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    server = Server(bus, capabilities, options.silent)
    try:
        server.start()
    except Exception as error:  # noqa: BLE001 - any failure to start is reported the same way
        print(str(error), file=sys.stderr)
        return 1
    emit({"ready": True})
    loop = GLib.MainLoop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signum, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
