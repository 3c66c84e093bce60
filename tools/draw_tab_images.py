#!/usr/bin/env python3
"""Draws the small images of the administration pages into web/files/img/:
the tab icons the main tab row names after each tab's page ("img/NAME.gif"
and "img/sel_NAME.gif" for the current tab), the tab end caps and the
pointer of the sub-navigation links. The images are drawn here from the
bitmaps below, so the set carries nothing it did not make itself.

Usage: draw_tab_images.py [OUTPUT_FOLDER]   (default: web/files/img)
"""
import os
import struct
import sys
import zlib

# The colours of the style sheet: the text of a plain tab, the current tab's
# background and its text, the plain tab's background.
TAB_TEXT = (0x1F, 0x4E, 0x79)
CURRENT_BACKGROUND = (0x1F, 0x5F, 0x99)
CURRENT_TEXT = (0xFF, 0xFF, 0xFF)
TAB_BACKGROUND = (0xE3, 0xEA, 0xF1)

# 12x12 glyphs, '#' drawn, '.' clear.
GLYPHS = {
    "status": [
        "............",
        "..........##",
        "..........##",
        ".......##.##",
        ".......##.##",
        "....##.##.##",
        "....##.##.##",
        ".##.##.##.##",
        ".##.##.##.##",
        ".##.##.##.##",
        "############",
        "............",
    ],
    "globe": [
        "....####....",
        "..##.##.##..",
        ".#...##...#.",
        ".#..#..#..#.",
        "############",
        "#...#..#...#",
        "#...#..#...#",
        "############",
        ".#..#..#..#.",
        ".#...##...#.",
        "..##.##.##..",
        "....####....",
    ],
    "person": [
        "....####....",
        "...######...",
        "...######...",
        "...######...",
        "....####....",
        "............",
        "..########..",
        ".##########.",
        ".##########.",
        ".##########.",
        ".##########.",
        "............",
    ],
    "handset": [
        ".###........",
        "####........",
        "####........",
        ".###........",
        "..##........",
        "..###.......",
        "...###......",
        "....###..##.",
        ".....######.",
        "......######",
        "........####",
        ".........##.",
    ],
    "lines": [
        "############",
        "#..........#",
        "#.########.#",
        "#..........#",
        "#.######...#",
        "#..........#",
        "#.########.#",
        "#..........#",
        "#.#####....#",
        "#..........#",
        "############",
        "............",
    ],
    "house": [
        ".....##.....",
        "....####....",
        "...######...",
        "..########..",
        ".##########.",
        "############",
        ".##......##.",
        ".##.####.##.",
        ".##.#..#.##.",
        ".##.#..#.##.",
        ".######.###.",
        "............",
    ],
    "plug": [
        "...#....#...",
        "...#....#...",
        "...#....#...",
        ".##########.",
        ".##########.",
        ".##########.",
        "..########..",
        "...######...",
        ".....##.....",
        ".....##.....",
        ".....##.....",
        ".....##.....",
    ],
    "device": [
        "..########..",
        "..#......#..",
        "..#......#..",
        "..#......#..",
        "..########..",
        "..#.#.#..#..",
        "..########..",
        "..#.#.#..#..",
        "..########..",
        "..#.#.#..#..",
        "..########..",
        "............",
    ],
    "gear": [
        ".....##.....",
        "..#.####.#..",
        ".##########.",
        "..###..###..",
        ".###....###.",
        "####....####",
        "####....####",
        ".###....###.",
        "..###..###..",
        ".##########.",
        "..#.####.#..",
        ".....##.....",
    ],
    "keys": [
        "###.###.###.",
        "###.###.###.",
        "###.###.###.",
        "............",
        "###.###.###.",
        "###.###.###.",
        "###.###.###.",
        "............",
        "###.###.###.",
        "###.###.###.",
        "###.###.###.",
        "............",
    ],
}

# Each main tab's page and the glyph drawn for it.
TABS = {
    "reg_index": "status",
    "reg_domains": "globe",
    "reg_calls": "handset",
    "reg_log": "lines",
    "dom_index": "house",
    "dom_accounts": "person",
    "dom_trunks": "plug",
    "dom_registrations": "device",
    "dom_calls": "handset",
    "dom_extb": "keys",
    "dom_settings": "gear",
    "dom_log": "lines",
    "usr_index": "person",
    "usr_status": "status",
    "usr_core_settings": "gear",
    "usr_callbutton": "handset",
}


def gif(width, height, rows, colours):
    """A GIF89a image: rows of palette indexes, index 0 transparent. The
    codes are written at their smallest width, a clear code after every
    second pixel keeping the decoder's table from growing."""
    palette = list(colours) + [(0, 0, 0)] * (4 - len(colours))
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0x81, 0, 0)  # global table of 4 colours
    for colour in palette:
        out += bytes(colour)
    out += bytes([0x21, 0xF9, 4, 0x01, 0, 0, 0, 0])  # index 0 transparent
    out += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
    minimum_size = 2
    clear, end = 4, 5
    codes = []
    pixels = [index for row in rows for index in row]
    for i, index in enumerate(pixels):
        if i % 2 == 0:
            codes.append(clear)
        codes.append(index)
    codes.append(end)
    bits = 0
    count = 0
    data = bytearray()
    for code in codes:
        bits |= code << count
        count += 3
        while count >= 8:
            data.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if count:
        data.append(bits & 0xFF)
    out.append(minimum_size)
    for start in range(0, len(data), 255):
        block = data[start:start + 255]
        out.append(len(block))
        out += block
    out += b"\x00;"
    return bytes(out)


def png(width, height, rows):
    """An RGBA PNG from rows of (r, g, b, a)."""
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for pixel in row:
            raw += bytes(pixel)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + \
        chunk(b"IEND", b"")


def icon(glyph, colour):
    """The 12x12 glyph centred in 16x16."""
    rows = [[0] * 16 for _ in range(16)]
    for y, line in enumerate(GLYPHS[glyph]):
        for x, mark in enumerate(line):
            if mark == "#":
                rows[y + 2][x + 2] = 1
    return gif(16, 16, rows, [(0xFF, 0xFF, 0xFF), colour])


def tab_end(background):
    """The right edge of a tab, 6 wide and 26 high, its top corner rounded."""
    rows = []
    for y in range(26):
        row = []
        for x in range(6):
            clear_corner = (y == 0 and x >= 2) or (y == 1 and x >= 4) or (y == 2 and x >= 5)
            row.append(0 if clear_corner else 1)
        rows.append(row)
    return gif(6, 26, rows, [(0xFF, 0xFF, 0xFF), background])


def pointer():
    """A small triangle pointing right, 7 wide and 8 high."""
    rows = []
    for y in range(8):
        reach = min(y, 7 - y) * 2 + 1
        rows.append([TAB_TEXT + (255,) if x < reach else (0, 0, 0, 0) for x in range(7)])
    return png(7, 8, rows)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "web", "files",
                                                                   "img")
    os.makedirs(folder, exist_ok=True)
    files = {}
    for page, glyph in TABS.items():
        files[page + ".gif"] = icon(glyph, TAB_TEXT)
        files["sel_" + page + ".gif"] = icon(glyph, CURRENT_TEXT)
    files["tab_end.gif"] = tab_end(TAB_BACKGROUND)
    files["sel_tab_end.gif"] = tab_end(CURRENT_BACKGROUND)
    files["pointer.png"] = pointer()
    for name, content in sorted(files.items()):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(content)


if __name__ == "__main__":
    main()
