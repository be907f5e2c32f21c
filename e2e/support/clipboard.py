#!/usr/bin/python3
"""Reads the CLIPBOARD selection of the test's X display, as another program would.

  clipboard.py read   prints one JSON line: {"text": text or null, "targets": [...],
                      "hint": the x-kde-passwordManagerHint content or null}
"""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main():
    if sys.argv[1:] != ["read"]:
        print(__doc__, file=sys.stderr)
        return 2
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    ok, atoms = clipboard.wait_for_targets()
    targets = [atom.name() for atom in atoms] if ok and atoms else []
    hint = None
    if "x-kde-passwordManagerHint" in targets:
        data = clipboard.wait_for_contents(Gdk.Atom.intern("x-kde-passwordManagerHint", False))
        if data is not None:
            hint = bytes(data.get_data()).decode("utf-8", "replace")
    text = clipboard.wait_for_text() if targets else None
    print(json.dumps({"text": text, "targets": targets, "hint": hint}, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
