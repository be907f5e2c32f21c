#!/usr/bin/python3
"""Looks at and closes the program's top-level windows on the test's X display.

  x11.py info TITLE    prints one JSON line per window titled TITLE: id, mapped, geometry,
                       always-on-top, urgency and WM_CLASS as the window manager would see them
  x11.py close TITLE   asks each such window to close, as a window manager's close button does
  x11.py close-id ID   asks the window with that id to close
"""
import json
import sys

from Xlib import X, Xatom, display, protocol


def windows_titled(d, title):
    utf8 = d.intern_atom("UTF8_STRING")
    net_wm_name = d.intern_atom("_NET_WM_NAME")
    found = []

    def walk(window):
        try:
            name = window.get_full_property(net_wm_name, utf8)
            text = name.value.decode("utf-8", "replace") if name else window.get_wm_name()
            if text == title and window.get_wm_protocols():
                found.append(window)
            for child in window.query_tree().children:
                walk(child)
        except Exception:  # a window may vanish while we walk
            pass

    walk(d.screen().root)
    return found


def describe(d, window):
    attributes = window.get_attributes()
    geometry = window.get_geometry()
    state = window.get_full_property(d.intern_atom("_NET_WM_STATE"), Xatom.ATOM)
    states = set(state.value) if state else set()
    hints = window.get_wm_hints()
    urgent = bool(hints and hints.flags & (1 << 8))
    wm_class = window.get_wm_class()
    return {
        "id": window.id,
        "mapped": attributes.map_state == X.IsViewable,
        "width": geometry.width,
        "height": geometry.height,
        "above": d.intern_atom("_NET_WM_STATE_ABOVE") in states,
        "urgent": urgent,
        "wmClass": list(wm_class) if wm_class else None,
    }


def main():
    command, title = sys.argv[1], sys.argv[2]
    d = display.Display()
    if command == "close-id":
        windows = [d.create_resource_object("window", int(title))]
        command = "close"
    else:
        windows = windows_titled(d, title)
    if command == "info":
        for window in windows:
            print(json.dumps(describe(d, window)))
    elif command == "close":
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        for window in windows:
            event = protocol.event.ClientMessage(
                window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            window.send_event(event)
        d.flush()
        if not windows:
            sys.exit(1)
    else:
        sys.exit(2)


if __name__ == "__main__":
    main()
