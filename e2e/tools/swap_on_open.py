#!/usr/bin/env python3
"""Swaps a name between a file and a FIFO the way a careless program can: puts
the file under the name and, the moment something opens it there, gives the
name to the FIFO; after a pause, in which a listing or more sees the FIFO,
starts again.

    swap_on_open.py NAME FILE FIFO ROUNDS PAUSE_SECONDS

FILE and FIFO stay where they are (the name is given a further link to each),
so they must sit on NAME's file system, outside NAME's folder. Prints
"swapped" after each swap.

Where fanotify's permission events are allowed (root), the opening waits
until the name is the FIFO's, so that whatever opens the name next finds the
FIFO however busy the machine is. Elsewhere the swap follows the opening as
soon as inotify reports it, which a busy machine may let another opening
overtake.
"""
import ctypes
import os
import select
import struct
import sys
import time

libc = ctypes.CDLL(None, use_errno=True)
libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int,
                               ctypes.c_char_p]

IN_OPEN = 0x20
INOTIFY_EVENT = struct.Struct("iIII")  # wd, mask, cookie, length of the name that follows

FAN_CLOEXEC = 0x1
FAN_NONBLOCK = 0x2
FAN_CLASS_CONTENT = 0x4
FAN_MARK_ADD = 0x1
FAN_OPEN_PERM = 0x10000
FAN_ALLOW = 0x1
AT_FDCWD = -100
# event_len, vers, reserved, metadata_len, mask, fd, pid
FANOTIFY_EVENT = struct.Struct("IBBHQii")
FANOTIFY_RESPONSE = struct.Struct("iI")


def read_all(fd):
    """The bytes queued now, without waiting."""
    chunks = []
    while True:
        try:
            data = os.read(fd, 65536)
        except BlockingIOError:
            return b"".join(chunks)
        if not data:
            return b"".join(chunks)
        chunks.append(data)


class OpenPermissions:
    """Holds each opening of FILE until it is answered."""

    def __init__(self, file):
        self.fd = libc.fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK,
                                     os.O_RDONLY | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "fanotify_init")
        if libc.fanotify_mark(self.fd, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD,
                              os.fsencode(file)) < 0:
            err = ctypes.get_errno()
            os.close(self.fd)
            raise OSError(err, "fanotify_mark")

    def answer(self, data):
        at = 0
        while at < len(data):
            length, _, _, _, _, fd, _ = FANOTIFY_EVENT.unpack_from(data, at)
            if fd >= 0:
                os.write(self.fd, FANOTIFY_RESPONSE.pack(fd, FAN_ALLOW))
                os.close(fd)
            at += length

    def allow_pending(self):
        self.answer(read_all(self.fd))

    def swap_on_open(self, swap):
        """Waits for an opening of FILE, swaps, then lets the opening go on."""
        while True:
            select.select([self.fd], [], [])
            data = read_all(self.fd)
            if data:
                swap()
                self.answer(data)
                return


class OpenEvents:
    """Reports each opening of NAME once it has happened."""

    def __init__(self, name):
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(
                self.fd, os.fsencode(os.path.dirname(name)), IN_OPEN) < 0:
            sys.exit("inotify: " + os.strerror(ctypes.get_errno()))
        self.base = os.fsencode(os.path.basename(name))

    def allow_pending(self):
        read_all(self.fd)  # openings of the FIFO during the pause

    def swap_on_open(self, swap):
        while True:
            select.select([self.fd], [], [])
            data = read_all(self.fd)
            at = 0
            opened = False
            while at < len(data):
                _, mask, _, size = INOTIFY_EVENT.unpack_from(data, at)
                entry = data[at + INOTIFY_EVENT.size:at + INOTIFY_EVENT.size + size].rstrip(b"\0")
                opened = opened or (mask & IN_OPEN and entry == self.base)
                at += INOTIFY_EVENT.size + size
            if opened:
                swap()
                return


def main():
    name, file, fifo, rounds, pause = sys.argv[1:6]
    spare = os.path.join(os.path.dirname(file), ".swap")

    def put(what):
        os.link(what, spare)
        os.replace(spare, name)

    try:
        watch = OpenPermissions(file)
    except OSError:
        watch = OpenEvents(name)
    for _ in range(int(rounds)):
        watch.allow_pending()
        put(file)
        watch.swap_on_open(lambda: put(fifo))
        print("swapped", flush=True)
        time.sleep(float(pause))
    # Nothing may stay held once the swapping is over.
    watch.allow_pending()


main()
