#!/usr/bin/env python3
"""Prints the text field that has the keyboard focus in a window of a running
program, read through the accessibility bus, as JSON:
{"text": "...", "selection": [start, end] or null}.

    focused_field.py PID --window TITLE

Exits 1 with a message when the program, the window or a focused field is not
(yet) on the bus, so the caller can poll.
"""
import json
import sys

from atspi_tree import Atspi, children

# Web content and file lists hang below these; walking them is slow, and the
# fields a test types into (a dialog's location field) lie elsewhere.
PRUNED_ROLES = {
    Atspi.Role.DOCUMENT_WEB,
    Atspi.Role.DOCUMENT_FRAME,
    Atspi.Role.EMBEDDED,
    Atspi.Role.TABLE,
    Atspi.Role.TREE_TABLE,
}
MAX_DEPTH = 30


def focused_field(node, depth=0):
    if depth > MAX_DEPTH:
        return None
    try:
        role = node.get_role()
        states = node.get_state_set()
    except Exception:
        return None
    if role in PRUNED_ROLES:
        return None
    if states.contains(Atspi.StateType.FOCUSED) and states.contains(Atspi.StateType.EDITABLE):
        return node
    for child in children(node):
        found = focused_field(child, depth + 1)
        if found is not None:
            return found
    return None


def describe(field):
    text = field.get_text_iface()
    if text is None:
        return {"text": field.get_name() or "", "selection": None}
    selection = None
    if text.get_n_selections() > 0:
        span = text.get_selection(0)
        selection = [span.start_offset, span.end_offset]
    return {"text": text.get_text(0, -1), "selection": selection}


def main():
    if len(sys.argv) != 4 or sys.argv[2] != "--window":
        print(__doc__, file=sys.stderr)
        return 2
    pid = int(sys.argv[1])
    title = sys.argv[3]

    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        try:
            if app.get_process_id() != pid:
                continue
        except Exception:
            continue
        for window in children(app):
            if window.get_name() != title:
                continue
            field = focused_field(window)
            if field is not None:
                print(json.dumps(describe(field), ensure_ascii=False))
                return 0
        print(f"no focused field in a window titled {title!r}", file=sys.stderr)
        return 1
    print(f"no accessible application with pid {pid}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
