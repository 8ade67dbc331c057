#!/usr/bin/env python3
"""Draws the default image of absent pupils: a portrait silhouette, 800 x 1200.

Run once to regenerate resources/absent-default.png; the build embeds that file.
A soft gradient and a faint deterministic grain keep it from looking flat.
"""
import math
import random
import struct
import sys
import zlib

W, H = 800, 1200
GRAIN = 0.02  # share of pixels nudged by one level


def smoothstep(e0, e1, x):
    t = min(1.0, max(0.0, (x - e0) / (e1 - e0)))
    return t * t * (3 - 2 * t)


def main(out_path):
    rng = random.Random(20261217)
    rows = []
    head_cx, head_cy, head_r = W / 2, 470, 170
    sh_cy, sh_rx, sh_ry = 1130, 340, 330
    for y in range(H):
        row = bytearray([0])  # filter: none
        for x in range(W):
            bg = 226 - 30 * (y / H)
            # Distance inside the head circle and the shoulders ellipse.
            dh = math.hypot(x - head_cx, y - head_cy) - head_r
            de = (math.hypot((x - W / 2) / sh_rx, (y - sh_cy) / sh_ry) - 1.0) * sh_rx
            d = min(dh, de)
            cover = 1.0 - smoothstep(-1.5, 1.5, d)
            fig = 150 - 20 * (y / H)
            v = bg * (1 - cover) + fig * cover
            if rng.random() < GRAIN:
                v += rng.choice((-1, 1))
            g = max(0, min(255, int(round(v))))
            row.append(g)
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 0, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(out_path, "wb") as f:
        f.write(png)
    print(f"{out_path}: {len(png)} bytes")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "resources/absent-default.png")
