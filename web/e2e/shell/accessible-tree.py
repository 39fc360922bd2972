#!/usr/bin/python3
"""The accessible tree of the page in one running program, as JSON on standard output.

Usage: accessible-tree.py PID. Each node: role, name, text (its first 200 characters), the
attributes that tell a place in a set or a heading's level, the states that tell a fold (whether
it folds, and whether it is open), and its children. The tree is the one the desktop's screen
readers read (AT-SPI), from the program's web document down.
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

KEPT = ("level", "posinset", "setsize", "tag", "xml-roles")
STATES = {"expandable": Atspi.StateType.EXPANDABLE, "expanded": Atspi.StateType.EXPANDED, "collapsed": Atspi.StateType.COLLAPSED}
LIMIT = 5000


def node_of(accessible, budget):
    budget[0] -= 1
    if budget[0] < 0:
        return None
    text = ""
    iface = accessible.get_text_iface()
    if iface is not None:
        text = iface.get_text(0, min(iface.get_character_count(), 200))
    attributes = accessible.get_attributes() or {}
    states = accessible.get_state_set()
    children = []
    for at in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(at)
        if child is not None:
            made = node_of(child, budget)
            if made is not None:
                children.append(made)
    return {
        "role": accessible.get_role_name(),
        "name": accessible.get_name() or "",
        "text": text,
        "attributes": {key: value for key, value in attributes.items() if key in KEPT},
        "states": [name for name, state in STATES.items() if states.contains(state)],
        "children": children,
    }


def find_document(accessible):
    if accessible.get_role_name() == "document web":
        return accessible
    for at in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(at)
        found = find_document(child) if child is not None else None
        if found is not None:
            return found
    return None


def main() -> int:
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    for at in range(desktop.get_child_count()):
        program = desktop.get_child_at_index(at)
        if program is not None and program.get_process_id() == pid:
            document = find_document(program)
            if document is None:
                break
            json.dump(node_of(document, [LIMIT]), sys.stdout)
            return 0
    sys.stderr.write(f"no web document in program {pid}\n")
    return 1


if __name__ == "__main__":
    sys.exit(main())
