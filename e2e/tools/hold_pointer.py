#!/usr/bin/env python3
"""Holds the pointer grab of the X display for a while, as another program can
(a window manager busy with a move, a drag that ends): while it holds it, no
other program can show a pop-up menu.

    hold_pointer.py SECONDS

Prints "grabbed" once it holds the pointer, then lets it go after SECONDS.
Exits 1 with a message when the grab is refused.
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    seconds = float(sys.argv[1])
    window = Gtk.Window(type=Gtk.WindowType.POPUP)
    window.move(0, 0)
    window.resize(1, 1)
    window.show()
    outcome = {"code": 0}

    def grab():
        seat = Gdk.Display.get_default().get_default_seat()
        status = seat.grab(window.get_window(), Gdk.SeatCapabilities.ALL_POINTING, True,
                           None, None, None, None)
        if status != Gdk.GrabStatus.SUCCESS:
            print(f"the pointer grab was refused: {status.value_nick}", file=sys.stderr)
            outcome["code"] = 1
            Gtk.main_quit()
            return False
        print("grabbed", flush=True)
        GLib.timeout_add(int(seconds * 1000), Gtk.main_quit)
        return False

    GLib.idle_add(grab)
    Gtk.main()
    sys.exit(outcome["code"])


main()
