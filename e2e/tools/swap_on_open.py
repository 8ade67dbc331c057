#!/usr/bin/env python3
"""Swaps a name between a file and a FIFO the way a careless program can: puts
the file under the name and, the moment something opens it there, gives the
name to the FIFO; after a pause, in which a listing or more sees the FIFO,
starts again.

    swap_on_open.py NAME FILE FIFO ROUNDS PAUSE_SECONDS

FILE and FIFO stay where they are (the name is given a further link to each),
so they must sit on NAME's file system, outside NAME's folder. Prints
"swapped" after each swap.
"""
import ctypes
import os
import select
import struct
import sys
import time

IN_OPEN = 0x20
IN_NONBLOCK = os.O_NONBLOCK
IN_CLOEXEC = os.O_CLOEXEC
EVENT = struct.Struct("iIII")  # wd, mask, cookie, length of the name that follows


def events(fd):
    """The (mask, name) of the events queued now, without waiting."""
    out = []
    while True:
        try:
            data = os.read(fd, 65536)
        except BlockingIOError:
            return out
        at = 0
        while at < len(data):
            _, mask, _, size = EVENT.unpack_from(data, at)
            name = data[at + EVENT.size:at + EVENT.size + size].rstrip(b"\0")
            out.append((mask, name))
            at += EVENT.size + size


def wait_opened(fd, base):
    while True:
        select.select([fd], [], [])
        if any(mask & IN_OPEN and name == base for mask, name in events(fd)):
            return


def main():
    name, file, fifo, rounds, pause = sys.argv[1:6]
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(IN_NONBLOCK | IN_CLOEXEC)
    if fd < 0 or libc.inotify_add_watch(fd, os.fsencode(os.path.dirname(name)), IN_OPEN) < 0:
        sys.exit("inotify: " + os.strerror(ctypes.get_errno()))
    base = os.fsencode(os.path.basename(name))
    spare = os.path.join(os.path.dirname(file), ".swap")

    def put(what):
        os.link(what, spare)
        os.replace(spare, name)

    for _ in range(int(rounds)):
        events(fd)  # opens of the FIFO during the pause
        put(file)
        wait_opened(fd, base)
        put(fifo)
        print("swapped", flush=True)
        time.sleep(float(pause))


main()
