"""Prints, as JSON, the role and name of what has the focus in the app, as a screen reader finds it
through AT-SPI (the deepest focused object under the app), or null. Run with the system's python3."""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def focused_under(node, depth=0):
    if node is None or depth > 80:
        return None
    try:
        here = node if node.get_state_set().contains(Atspi.StateType.FOCUSED) else None
        for index in range(node.get_child_count()):
            deeper = focused_under(node.get_child_at_index(index), depth + 1)
            if deeper is not None:
                return deeper
        return here
    except GLib.Error:
        return None


def main():
    app_name = sys.argv[1] if len(sys.argv) > 1 else "tovra-desktop"
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is not None and app.get_name() == app_name:
            found = focused_under(app)
            print(json.dumps(found and {"role": found.get_role_name(), "name": found.get_name()}))
            return
    print(json.dumps(None))


main()
