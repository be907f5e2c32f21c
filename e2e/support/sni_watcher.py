#!/usr/bin/python3
"""A stand-in StatusNotifierWatcher for tests, and a small client of the items it holds.

Run it with Debian's /usr/bin/python3 (python3-gi). Modes:

  sni_watcher.py serve               own org.kde.StatusNotifierWatcher on the session bus and
                                     print "registered <service><path>" for each registration
  sni_watcher.py wait                wait until an item is registered
  sni_watcher.py items               print the registered items, one a line
  sni_watcher.py tooltip             print the first item's tooltip title
  sni_watcher.py activate            call the first item's Activate(0, 0)
  sni_watcher.py secondary-activate  call the first item's SecondaryActivate(0, 0)
  sni_watcher.py menu                print the labels of the first item's menu, one a line
  sni_watcher.py menu-click LABEL    send "clicked" to the first item's menu entry LABEL

The client modes wait up to --timeout seconds (default 10) for an item to be registered and
exit 0 on success, 1 with a message on standard error otherwise.
"""

import argparse
import signal
import sys
import time

from gi.repository import Gio, GLib

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
DEFAULT_ITEM_PATH = "/StatusNotifierItem"
CALL_TIMEOUT_MS = 5000

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered">
      <arg name="service" type="s"/>
    </signal>
    <signal name="StatusNotifierItemUnregistered">
      <arg name="service" type="s"/>
    </signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""


class Watcher:
    def __init__(self, bus):
        self.bus = bus
        self.items = []  # "<bus name><object path>", in order of registration
        self.item_owners = {}  # entry -> bus name whose disappearance drops it

    def start(self):
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.bus.register_object(WATCHER_PATH, info, self.on_method_call, self.on_get_property, None)
        self.bus.signal_subscribe(
            "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
            "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, self.on_name_owner_changed)
        do_not_queue = 4
        reply = self.bus.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            GLib.Variant("(su)", (WATCHER_NAME, do_not_queue)), GLib.VariantType("(u)"),
            Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
        if reply.unpack()[0] != 1:
            raise RuntimeError(WATCHER_NAME + " is already owned on this bus")

    def on_method_call(self, bus, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            # Items may pass their bus name (object at the usual path) or only their path.
            if service.startswith("/"):
                name, item_path = sender, service
            else:
                name, item_path = service, DEFAULT_ITEM_PATH
            if not self.has_owner(name):
                invocation.return_dbus_error(
                    "org.freedesktop.DBus.Error.InvalidArgs", "no such bus name: " + name)
                return
            entry = name + item_path
            invocation.return_value(None)
            if entry not in self.items:
                self.items.append(entry)
                self.item_owners[entry] = name
                self.emit("StatusNotifierItemRegistered", GLib.Variant("(s)", (entry,)))
            print("registered " + entry, flush=True)
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
            self.emit("StatusNotifierHostRegistered", None)
        else:
            invocation.return_dbus_error(
                "org.freedesktop.DBus.Error.UnknownMethod", "no such method: " + method)

    def on_get_property(self, bus, sender, path, interface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def on_name_owner_changed(self, bus, sender, path, interface, signal_name, params):
        name, _old, new = params.unpack()
        if new:
            return
        for entry in [e for e in self.items if self.item_owners.get(e) == name]:
            self.items.remove(entry)
            del self.item_owners[entry]
            self.emit("StatusNotifierItemUnregistered", GLib.Variant("(s)", (entry,)))
            print("unregistered " + entry, flush=True)

    def has_owner(self, name):
        reply = self.bus.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"), Gio.DBusCallFlags.NONE,
            CALL_TIMEOUT_MS, None)
        return reply.unpack()[0]

    def emit(self, signal_name, params):
        self.bus.emit_signal(None, WATCHER_PATH, WATCHER_NAME, signal_name, params)


def serve(bus):
    watcher = Watcher(bus)
    watcher.start()
    loop = GLib.MainLoop()
    for signum in (signal.SIGINT, signal.SIGTERM):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signum, loop.quit)
    loop.run()
    return 0


def get_property(bus, name, path, interface, prop):
    reply = bus.call_sync(
        name, path, "org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (interface, prop)),
        GLib.VariantType("(v)"), Gio.DBusCallFlags.NO_AUTO_START, CALL_TIMEOUT_MS, None)
    return reply.unpack()[0]


def first_item(bus, timeout):
    deadline = time.monotonic() + timeout
    while True:
        try:
            items = get_property(bus, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME,
                                 "RegisteredStatusNotifierItems")
        except GLib.Error:
            items = []  # the watcher may not be up yet
        if items:
            name, slash, path = items[0].partition("/")
            return name, slash + path
        if time.monotonic() >= deadline:
            raise RuntimeError("no StatusNotifierItem is registered")
        time.sleep(0.1)


def menu_entries(bus, name, item_path):
    """Yields (id, label) for every entry of the item's menu, depth first."""
    menu_path = get_property(bus, name, item_path, ITEM_INTERFACE, "Menu")
    reply = bus.call_sync(
        name, menu_path, "com.canonical.dbusmenu", "GetLayout",
        GLib.Variant("(iias)", (0, -1, [])), GLib.VariantType("(u(ia{sv}av))"),
        Gio.DBusCallFlags.NO_AUTO_START, CALL_TIMEOUT_MS, None)
    _revision, root = reply.unpack()

    def walk(node):
        entry_id, props, children = node
        for child in children:
            child_id, child_props, _ = child
            yield child_id, display_label(child_props.get("label", "")), menu_path
            yield from walk(child)

    yield from walk(root)


def display_label(label):
    """A dbusmenu label as a host shows it: "__" is "_", a single "_" marks the access key."""
    shown, i = [], 0
    while i < len(label):
        if label[i] == "_":
            if label[i + 1:i + 2] == "_":
                shown.append("_")
                i += 1
        else:
            shown.append(label[i])
        i += 1
    return "".join(shown)


def call_item(bus, name, path, method, params):
    bus.call_sync(name, path, ITEM_INTERFACE, method, params, None, Gio.DBusCallFlags.NO_AUTO_START,
                  CALL_TIMEOUT_MS, None)


def client(bus, args):
    if args.mode == "wait":
        first_item(bus, args.timeout)
        return 0
    if args.mode == "items":
        first_item(bus, args.timeout)
        for entry in get_property(bus, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME,
                                  "RegisteredStatusNotifierItems"):
            print(entry)
        return 0

    name, path = first_item(bus, args.timeout)
    if args.mode == "tooltip":
        _icon, _pixmaps, title, _text = get_property(bus, name, path, ITEM_INTERFACE, "ToolTip")
        print(title)
    elif args.mode == "activate":
        call_item(bus, name, path, "Activate", GLib.Variant("(ii)", (0, 0)))
    elif args.mode == "secondary-activate":
        call_item(bus, name, path, "SecondaryActivate", GLib.Variant("(ii)", (0, 0)))
    elif args.mode == "menu":
        for _id, label, _menu_path in menu_entries(bus, name, path):
            print(label)
    elif args.mode == "menu-click":
        for entry_id, label, menu_path in menu_entries(bus, name, path):
            if label == args.label:
                bus.call_sync(
                    name, menu_path, "com.canonical.dbusmenu", "Event",
                    GLib.Variant("(isvu)", (entry_id, "clicked", GLib.Variant("i", 0), 0)), None,
                    Gio.DBusCallFlags.NO_AUTO_START, CALL_TIMEOUT_MS, None)
                return 0
        raise RuntimeError("the menu has no entry " + args.label)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--timeout", type=float, default=10.0,
                        help="seconds the client modes wait for a registered item")
    modes = parser.add_subparsers(dest="mode", required=True)
    for mode in ("serve", "wait", "items", "tooltip", "activate", "secondary-activate", "menu"):
        modes.add_parser(mode)
    modes.add_parser("menu-click").add_argument("label")
    args = parser.parse_args()

    try:
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        if args.mode == "serve":
            return serve(bus)
        return client(bus, args)
    except (GLib.Error, RuntimeError) as error:
        print("sni_watcher: " + str(error), file=sys.stderr, flush=True)
        return 1


if __name__ == "__main__":
    sys.exit(main())
