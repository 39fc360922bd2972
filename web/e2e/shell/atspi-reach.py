#!/usr/bin/python3
"""Moves a screen reader's caret or focus in one running program, as a reader does through AT-SPI,
and prints what it reached as JSON ({role, name, text}, or null when nothing matched).

Usage: atspi-reach.py PID caret TEXT   the caret to the start of the first text (in the order a
                                       reader reads the web document) that begins with TEXT
       atspi-reach.py PID focus NAME   the focus to the first object whose name begins with NAME
Run with the system's python3.
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

LIMIT = 20000


def document_of(accessible, depth=0):
    if accessible is None or depth > 60:
        return None
    if accessible.get_role_name() == "document web":
        return accessible
    for at in range(accessible.get_child_count()):
        found = document_of(accessible.get_child_at_index(at), depth + 1)
        if found is not None:
            return found
    return None


def first(node, matches, budget):
    """The first node in reading order for which `matches` holds."""
    stack = [node]
    while stack and budget > 0:
        budget -= 1
        here = stack.pop()
        if here is None:
            continue
        if matches(here):
            return here
        stack.extend(here.get_child_at_index(at) for at in reversed(range(here.get_child_count())))
    return None


def text_of(accessible):
    text = accessible.get_text_iface()
    return text.get_text(0, min(text.get_character_count(), 200)) if text is not None else ""


def main() -> int:
    pid, how, words = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    desktop = Atspi.get_desktop(0)
    document = None
    for at in range(desktop.get_child_count()):
        program = desktop.get_child_at_index(at)
        if program is not None and program.get_process_id() == pid:
            document = document_of(program)
            break
    if document is None:
        print(json.dumps(None))
        return 1
    if how == "caret":
        found = first(document, lambda node: node.get_child_count() == 0 and text_of(node).startswith(words), LIMIT)
        done = found is not None and found.get_text_iface().set_caret_offset(0)
    else:
        found = first(document, lambda node: (node.get_name() or "").startswith(words), LIMIT)
        component = found.get_component_iface() if found is not None else None
        done = component is not None and component.grab_focus()
    print(json.dumps(found and {"role": found.get_role_name(), "name": found.get_name(), "text": text_of(found), "done": bool(done)}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
