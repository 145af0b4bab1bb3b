#!/usr/bin/env python3
"""Draws the program's icon: a white "#" on a blue rounded tile, 32x32 pixels in 256 colours.

Writes an .ico file holding that one image (8 bits per pixel, a palette of 256 colours, with
an AND mask that makes the corners transparent). Run it again only to change the picture; its
output is committed as src/hashnet.ico.
"""
import struct
import sys

SIZE = 32


def palette():
    # Index 0 is the transparent background; 1..64 run from a deep to a light blue for the
    # tile's vertical gradient; 255 is white for the glyph. The rest stays black, unused.
    colours = [(0, 0, 0)] * 256
    for i in range(64):
        t = i / 63
        colours[1 + i] = (int(20 + 60 * t), int(60 + 110 * t), int(140 + 100 * t))
    colours[255] = (255, 255, 255)
    return colours


def inside_tile(x, y):
    radius = 6
    cx = min(max(x, radius), SIZE - 1 - radius)
    cy = min(max(y, radius), SIZE - 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def on_glyph(x, y):
    # Two slanted verticals and two horizontals make the "#".
    in_box = 6 <= y <= 25
    slant = (25 - y) // 5
    vertical = in_box and any(c + slant <= x <= c + slant + 2 for c in (9, 17))
    horizontal = any(r <= y <= r + 2 for r in (10, 18)) and 6 <= x <= 26
    return vertical or horizontal


def pixels():
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            if not inside_tile(x, y):
                row.append(0)
            elif on_glyph(x, y):
                row.append(255)
            else:
                row.append(1 + (63 * (SIZE - 1 - y)) // (SIZE - 1))
        rows.append(row)
    return rows


def ico_bytes():
    rows = pixels()
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 8, 0, 0, 0, 0, 0, 0)
    colour_table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette())
    # Bitmaps are stored bottom row first; each AND-mask row is 32 bits, already DWORD-aligned.
    xor_mask = b"".join(bytes(row) for row in reversed(rows))
    and_mask = b""
    for row in reversed(rows):
        bits = 0
        for x, index in enumerate(row):
            if index == 0:
                bits |= 1 << (31 - x)
        and_mask += struct.pack(">I", bits)
    image = header + colour_table + xor_mask + and_mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 8, len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "src/hashnet.ico"
    with open(out, "wb") as f:
        f.write(ico_bytes())
