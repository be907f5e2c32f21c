#!/usr/bin/python3
"""Accepts every save dialog titled TITLE as soon as it is mapped, by pressing Return in it,
so that a benchmark's export spends in the dialog only the dialog's own drawing.

  accept_dialog.py TITLE   prints one line per accepted dialog: the wall-clock time in ms of
                           the map and of the key press
"""
import sys
import time

from Xlib import X, XK, display
from Xlib.ext import xtest


def titled(d, window, title, net_wm_name, utf8):
    try:
        name = window.get_full_property(net_wm_name, utf8)
        text = name.value.decode("utf-8", "replace") if name else window.get_wm_name()
        return text == title
    except Exception:
        return False


def main():
    title = sys.argv[1]
    d = display.Display()
    root = d.screen().root
    utf8 = d.intern_atom("UTF8_STRING")
    net_wm_name = d.intern_atom("_NET_WM_NAME")
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    d.flush()
    return_key = d.keysym_to_keycode(XK.string_to_keysym("Return"))
    print("ready", flush=True)
    while True:
        event = d.next_event()
        if event.type != X.MapNotify or not titled(d, event.window, title, net_wm_name, utf8):
            continue
        mapped = time.time() * 1000
        # The chooser takes keys once its entry has the focus; a few tries cover its first frame.
        time.sleep(0.05)
        event.window.set_input_focus(X.RevertToParent, X.CurrentTime)
        xtest.fake_input(d, X.KeyPress, return_key)
        xtest.fake_input(d, X.KeyRelease, return_key)
        d.sync()
        print(f"{mapped:.1f} {time.time() * 1000:.1f}", flush=True)


if __name__ == "__main__":
    main()
