#!/usr/bin/python3
"""The shell's own widgets in one running program's windows, as a screen reader finds them
(AT-SPI), with where each is on the screen: a JSON list of {window, role, name, x, y, width,
height}, the web documents left out. Usage: atspi-widgets.py PID. Run with the system's python3."""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def widgets(node, window, out, depth=0):
    if node is None or depth > 40 or node.get_role_name() == "document web":
        return
    component = node.get_component_iface()
    box = component.get_extents(Atspi.CoordType.SCREEN) if component is not None else None
    out.append({"window": window, "role": node.get_role_name(), "name": node.get_name() or "",
                "x": box.x if box else 0, "y": box.y if box else 0, "width": box.width if box else 0,
                "height": box.height if box else 0})
    for at in range(node.get_child_count()):
        widgets(node.get_child_at_index(at), window, out, depth + 1)


def main() -> int:
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    out = []
    for at in range(desktop.get_child_count()):
        program = desktop.get_child_at_index(at)
        if program is not None and program.get_process_id() == pid:
            for index in range(program.get_child_count()):
                window = program.get_child_at_index(index)
                if window is not None:
                    widgets(window, window.get_name() or "", out)
    print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
