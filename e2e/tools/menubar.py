#!/usr/bin/env python3
"""Prints the native menu bar of a running program as JSON, read through the
accessibility bus: [{"label": "Application", "items": ["Ouvrir…", ...]}, ...].
With --activate, chooses one entry instead, as a click on it would.

    menubar.py PID [--window TITLE] [--activate MENU ENTRY]

A separator shows as "---". Exits 1 with a message when the program, its window,
its menu bar or the entry is not (yet) on the bus, so the caller can poll.
"""
import json
import sys

from atspi_tree import Atspi, children

# Web content hangs below these; walking it is slow and never leads to the bar.
PRUNED_ROLES = {
    Atspi.Role.DOCUMENT_WEB,
    Atspi.Role.DOCUMENT_FRAME,
    Atspi.Role.EMBEDDED,
}


def find_role(node, role, depth=0):
    if depth > 12:
        return None
    try:
        node_role = node.get_role()
    except Exception:
        return None
    if node_role == role:
        return node
    if node_role in PRUNED_ROLES:
        return None
    for child in children(node):
        found = find_role(child, role, depth + 1)
        if found is not None:
            return found
    return None


def entry_label(node):
    try:
        if node.get_role() == Atspi.Role.SEPARATOR:
            return "---"
        return node.get_name() or ""
    except Exception:
        return ""


def menu_entries(menu):
    # A GtkMenu's entries hang directly below the item, sometimes behind a
    # MENU node of their own.
    entries = []
    for child in children(menu):
        if child.get_role() == Atspi.Role.MENU and not child.get_name():
            entries.extend(menu_entries(child))
        else:
            entries.append(child)
    return entries


def menu_items(menu):
    return [entry_label(entry) for entry in menu_entries(menu)]


def activate(bar, menu_label, entry_label_wanted):
    for menu in children(bar):
        if entry_label(menu) != menu_label:
            continue
        for entry in menu_entries(menu):
            if entry_label(entry) == entry_label_wanted:
                entry.get_action_iface().do_action(0)
                return 0
    print(f"no entry {menu_label} > {entry_label_wanted}", file=sys.stderr)
    return 1


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    pid = int(sys.argv[1])
    args = sys.argv[2:]
    title = None
    if len(args) >= 2 and args[0] == "--window":
        title = args[1]
        args = args[2:]
    wanted = None
    if len(args) >= 3 and args[0] == "--activate":
        wanted = (args[1], args[2])

    desktop = Atspi.get_desktop(0)
    app = None
    for candidate in children(desktop):
        try:
            if candidate.get_process_id() == pid:
                app = candidate
                break
        except Exception:
            continue
    if app is None:
        print(f"no accessible application with pid {pid}", file=sys.stderr)
        return 1

    for window in children(app):
        if title is not None and window.get_name() != title:
            continue
        bar = find_role(window, Atspi.Role.MENU_BAR)
        if bar is None:
            continue
        if wanted is not None:
            return activate(bar, *wanted)
        menus = [{"label": entry_label(m), "items": menu_items(m)} for m in children(bar)]
        print(json.dumps(menus, ensure_ascii=False))
        return 0
    print("no menu bar found", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
