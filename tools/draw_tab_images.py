#!/usr/bin/env python3
"""Draws the small images of the administration pages into web/files/img/:
the tab icons the main tab row names after each tab's page ("img/NAME.gif"
and "img/sel_NAME.gif" for the current tab), the tab end caps, the pointer
of the sub-navigation links, the edges of the classic tab rows, the action
images of list rows, the pictures an account shows when none was stored,
and the site icon (web/files/favicon.ico). The images are drawn here from the
bitmaps below, so the set carries nothing it did not make itself.

Usage: draw_tab_images.py [OUTPUT_FOLDER]   (default: web/files/img)
"""
import argparse
import os
import struct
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
    "book": [
        ".#########..",
        ".#.......#..",
        ".#.#####.#..",
        ".#.......#..",
        ".#.#####.#..",
        ".#.......#..",
        ".#.###...#..",
        ".#.......#..",
        ".#.......#..",
        ".#########..",
        ".#.......#..",
        ".#########..",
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
    "shield": [
        "....####....",
        "..########..",
        ".##########.",
        ".####..####.",
        ".###....###.",
        ".###....###.",
        ".##########.",
        ".##########.",
        "..########..",
        "...######...",
        "....####....",
        ".....##.....",
    ],
    "note": [
        "......######",
        "......######",
        "......##..##",
        "......##..##",
        "......##..##",
        "......##..##",
        "......##..##",
        "...#####..##",
        "..######.###",
        "..#####.####",
        "...###..###.",
        "........##..",
    ],
    "fork": [
        "............",
        ".......#####",
        ".........###",
        "........#.##",
        ".......#...#",
        "##....#.....",
        "#######.....",
        "##....#.....",
        ".......#...#",
        "........#.##",
        ".........###",
        ".......#####",
    ],
    "envelope": [
        "............",
        "............",
        "############",
        "##........##",
        "#.#......#.#",
        "#..#....#..#",
        "#...#..#...#",
        "#....##....#",
        "#..........#",
        "#..........#",
        "############",
        "............",
    ],
    "arrow": [
        "............",
        "............",
        "........#...",
        "........##..",
        "#.......###.",
        "############",
        "############",
        "#.......###.",
        "........##..",
        "........#...",
        "............",
        "............",
    ],
    "clock": [
        "....####....",
        "..##....##..",
        ".#....#...#.",
        ".#....#...#.",
        "#.....#....#",
        "#.....####.#",
        "#..........#",
        "#..........#",
        ".#........#.",
        ".#........#.",
        "..##....##..",
        "....####....",
    ],
    "coin": [
        "....####....",
        "..##....##..",
        ".#...##...#.",
        ".#..####..#.",
        "#...##.....#",
        "#....##....#",
        "#.....##...#",
        "#......##..#",
        ".#..####..#.",
        ".#...##...#.",
        "..##....##..",
        "....####....",
    ],
    "padlock": [
        "....####....",
        "...#....#...",
        "..#......#..",
        "..#......#..",
        "..#......#..",
        ".##########.",
        ".##########.",
        ".####..####.",
        ".####..####.",
        ".#####.####.",
        ".##########.",
        ".##########.",
    ],
    "box": [
        "############",
        "#..........#",
        "############",
        ".#........#.",
        ".#........#.",
        ".#..####..#.",
        ".#........#.",
        ".#........#.",
        ".#........#.",
        ".#........#.",
        ".##########.",
        "............",
    ],
    "up_arrow": [
        ".....##.....",
        "....####....",
        "...######...",
        "..###..###..",
        ".###.##.###.",
        ".....##.....",
        ".....##.....",
        ".....##.....",
        ".....##.....",
        "............",
        "############",
        "############",
    ],
}

# Each main tab's page and the glyph drawn for it.
TABS = {
    "reg_index": "status",
    "reg_domains": "globe",
    "reg_calls": "handset",
    "reg_log": "lines",
    "reg_access": "shield",
    "reg_pnp": "device",
    "reg_audio": "note",
    "reg_certs": "padlock",
    "reg_backup": "box",
    "reg_update": "up_arrow",
    "dom_index": "house",
    "dom_accounts": "person",
    "dom_trunks": "plug",
    "dom_dialplans": "fork",
    "dom_rates": "coin",
    "dom_registrations": "device",
    "dom_calls": "handset",
    "dom_extb": "keys",
    "dom_adrbook": "book",
    "dom_audio": "note",
    "dom_settings": "gear",
    "dom_log": "lines",
    "usr_index": "person",
    "usr_status": "status",
    "usr_core_settings": "gear",
    "usr_callbutton": "handset",
    "usr_adrbook": "book",
    "usr_acd": "lines",
    "usr_buttons": "keys",
    "usr_mailbox": "envelope",
    "usr_forward": "arrow",
    "usr_history": "clock",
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


# 12x12 glyphs of the small action images that list rows carry.
ACTIONS = {
    "delete": [
        "............",
        ".##......##.",
        ".###....###.",
        "..###..###..",
        "...######...",
        "....####....",
        "....####....",
        "...######...",
        "..###..###..",
        ".###....###.",
        ".##......##.",
        "............",
    ],
    "edit": [
        ".........##.",
        "........####",
        ".......####.",
        "......####..",
        ".....####...",
        "....####....",
        "...####.....",
        "..####......",
        ".####.......",
        ".###........",
        "####........",
        "............",
    ],
    "copy": [
        "#######.....",
        "#.....#.....",
        "#.....#.....",
        "#...#######.",
        "#...#.....#.",
        "#...#.....#.",
        "#####.....#.",
        "....#.....#.",
        "....#.....#.",
        "....#######.",
        "............",
        "............",
    ],
    "speaker": [
        "......#.....",
        ".....##...#.",
        "....###....#",
        "#######..#.#",
        "#######...##",
        "#######.#..#",
        "#######.#..#",
        "#######...##",
        "....###..#.#",
        ".....##....#",
        "......#...#.",
        "............",
    ],
    "calendar": [
        "..#......#..",
        "############",
        "#..........#",
        "############",
        "#..#..#..#.#",
        "#..........#",
        "#..#..#..#.#",
        "#..........#",
        "#..#..#..#.#",
        "#..........#",
        "############",
        "............",
    ],
    "down_arrow": [
        "............",
        "............",
        "............",
        "##########..",
        ".########...",
        "..######....",
        "...####.....",
        "....##......",
        "............",
        "............",
        "............",
        "............",
    ],
    # A card with a plus: a call partner added to the address book.
    "save": [
        "............",
        "#########...",
        "#.......#...",
        "#.##....#...",
        "#.##..#####.",
        "#.....#####.",
        "#.##..##.##.",
        "#.....##.##.",
        "#.##..#####.",
        "#.....#####.",
        "#########...",
        "............",
    ],
}
ACTIONS["revert"] = [
    "....#.......",
    "...##.......",
    "..########..",
    "...##....##.",
    "....#.....#.",
    "..........#.",
    ".#........#.",
    ".#........#.",
    ".##......##.",
    "..##....##..",
    "...######...",
    "............",
]
ACTION_COLOURS = {"delete": (0xA3, 0x3A, 0x2C), "edit": TAB_TEXT, "copy": TAB_TEXT, "speaker": TAB_TEXT,
                  "calendar": TAB_TEXT, "down_arrow": TAB_TEXT, "save": (0x2E, 0x8B, 0x57), "revert": TAB_TEXT}

# 12x12 glyphs of the default account pictures that have none of the tabs'.
PICTURE_GLYPHS = {
    "conference": [
        "............",
        "..##....##..",
        ".####..####.",
        ".####..####.",
        "..##.##.##..",
        "....####....",
        "###.####.###",
        "###..##..###",
        "###.####.###",
        "...######...",
        "...######...",
        "............",
    ],
    "queue": [
        "............",
        "............",
        ".#...#...#..",
        "###.###.###.",
        ".#...#...#..",
        "###.###.###.",
        "###.###.###.",
        "###.###.###.",
        "#.#.#.#.#.#.",
        "#.#.#.#.#.#.",
        "............",
        "............",
    ],
    "hunt": [
        "..........##",
        "........####",
        "......##..##",
        "....##......",
        "..##........",
        "############",
        "..##........",
        "....##......",
        "......##..##",
        "........####",
        "..........##",
        "............",
    ],
    "park": [
        "............",
        "..#######...",
        "..##....##..",
        "..##.....##.",
        "..##.....##.",
        "..##....##..",
        "..#######...",
        "..##........",
        "..##........",
        "..##........",
        "..##........",
        "............",
    ],
    "tree": [
        "....####....",
        "....####....",
        ".....##.....",
        ".....##.....",
        "..########..",
        "..##....##..",
        "..##....##..",
        ".####..####.",
        ".####..####.",
        "............",
        "............",
        "............",
    ],
}

# The pictures an account shows when none was stored, 150x150, by the
# account's kind (the image resource names them).
PICTURES = {
    "nophoto.png": GLYPHS["person"],
    "attendant.png": GLYPHS["keys"],
    "pic_conference.png": PICTURE_GLYPHS["conference"],
    "acd.png": PICTURE_GLYPHS["queue"],
    "hunt.png": PICTURE_GLYPHS["hunt"],
    "park.png": PICTURE_GLYPHS["park"],
    "ivrnode.png": PICTURE_GLYPHS["tree"],
    "paging.png": ACTIONS["speaker"],
}


def picture(glyph_rows, size=150, scale=9):
    """A default account picture: the glyph, each mark scale pixels wide,
    on a light disc, the corners clear."""
    clear = (0, 0, 0, 0)
    disc = TAB_BACKGROUND + (255,)
    mark = TAB_TEXT + (255,)
    offset = (size - 12 * scale) // 2
    centre = (size - 1) / 2.0
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            pixel = disc if (x - centre) ** 2 + (y - centre) ** 2 <= (size / 2.0) ** 2 else clear
            gx, gy = (x - offset) // scale, (y - offset) // scale
            if 0 <= x - offset < 12 * scale and 0 <= y - offset < 12 * scale and glyph_rows[gy][gx] == "#":
                pixel = mark
            row.append(pixel)
        rows.append(row)
    return png(size, size, rows)


def glyph_png(glyph_rows, colour):
    """A 16x16 PNG of a 12x12 glyph."""
    rows = [[(0, 0, 0, 0)] * 16 for _ in range(16)]
    for y, line in enumerate(glyph_rows):
        for x, mark in enumerate(line):
            if mark == "#":
                rows[y + 2][x + 2] = colour + (255,)
    return png(16, 16, rows)


def key_cap():
    """The outline of a phone key behind a key's position in the button
    profile's key table: a rounded frame, clear inside."""
    width, height = 40, 20
    edge = TAB_TEXT + (160,)
    clear = (0, 0, 0, 0)
    rows = [[clear] * width for _ in range(height)]
    for x in range(3, width - 3):
        rows[0][x] = rows[height - 1][x] = edge
    for y in range(3, height - 3):
        rows[y][0] = rows[y][width - 1] = edge
    for (x, y) in ((1, 1), (2, 1), (1, 2)):
        for cx, cy in ((x, y), (width - 1 - x, y), (x, height - 1 - y), (width - 1 - x, height - 1 - y)):
            rows[cy][cx] = edge
    return png(width, height, rows)


def classic_pieces(prefix, plain, current):
    """The edge and slice images of the classic tab rows: sel0 between two
    plain tabs, sel1 before the current tab, sel2 after it, slice1 and
    slice2 the backgrounds of a plain and the current tab."""
    white = (0xFF, 0xFF, 0xFF)

    def edge(left, right):
        rows = []
        for y in range(26):
            row = []
            for x in range(8):
                if x == 3 or x == 4:
                    row.append(0)
                else:
                    row.append(1 if x < 3 else 2)
            rows.append(row)
        return gif(8, 26, rows, [white, left, right])

    def slice_of(colour):
        return gif(2, 26, [[1, 1] for _ in range(26)], [white, colour])

    return {
        prefix + "_sel0.gif": edge(plain, plain),
        prefix + "_sel1.gif": edge(plain, current),
        prefix + "_sel2.gif": edge(current, plain),
        prefix + "_slice1.gif": slice_of(plain),
        prefix + "_slice2.gif": slice_of(current),
    }


def logo_rows(size):
    """The logo of the set at size x size: a rounded blue square holding a
    white V."""
    blue = (0x2F, 0x8F, 0xD8, 255)
    white = (0xFF, 0xFF, 0xFF, 255)
    clear = (0, 0, 0, 0)
    rows = []
    radius = size * 7 // 32
    for y in range(size):
        row = []
        for x in range(size):
            cx = min(max(x, radius), size - 1 - radius)
            cy = min(max(y, radius), size - 1 - radius)
            inside = (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
            pixel = blue if inside else clear
            # The two strokes of the V, from the top corners to the bottom
            # middle.
            top, bottom = size * 9 // 32, size * 24 // 32
            if inside and top <= y <= bottom:
                t = (y - top) / float(bottom - top)
                left = size * 8 / 32.0 + t * size * 8 / 32.0
                right = size * 24 / 32.0 - t * size * 8 / 32.0
                half = size * 1.6 / 32.0
                if abs(x + 0.5 - left) <= half or abs(x + 0.5 - right) <= half:
                    pixel = white
            row.append(pixel)
        rows.append(row)
    return rows


def icon_file(size):
    """A .ico holding one PNG image of the logo."""
    image = png(size, size, logo_rows(size))
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 6 + 16)
    return header + entry + image


def main():
    # argparse answers --help and refuses any other option before anything
    # is drawn: taken as the output folder, an option's name made a folder of
    # that name and left the site icon beside it.
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", nargs="?",
                        default=os.path.join(os.path.dirname(__file__), "..", "web", "files", "img"),
                        help="where the images go; the site icon goes to the folder above it (default: web/files/img)")
    folder = parser.parse_args().folder
    os.makedirs(folder, exist_ok=True)
    files = {}
    for page, glyph in TABS.items():
        files[page + ".gif"] = icon(glyph, TAB_TEXT)
        files["sel_" + page + ".gif"] = icon(glyph, CURRENT_TEXT)
    files["tab_end.gif"] = tab_end(TAB_BACKGROUND)
    files["sel_tab_end.gif"] = tab_end(CURRENT_BACKGROUND)
    files["pointer.png"] = pointer()
    files["delete.gif"] = gif(16, 16, [[0] * 16] * 2 + [[0, 0] + [1 if c == "#" else 0 for c in line] + [0, 0]
                                                        for line in ACTIONS["delete"]] + [[0] * 16] * 2,
                              [(0xFF, 0xFF, 0xFF), ACTION_COLOURS["delete"]])
    files["edit.gif"] = gif(16, 16, [[0] * 16] * 2 + [[0, 0] + [1 if c == "#" else 0 for c in line] + [0, 0]
                                                      for line in ACTIONS["edit"]] + [[0] * 16] * 2,
                            [(0xFF, 0xFF, 0xFF), ACTION_COLOURS["edit"]])
    files["copy.gif"] = gif(16, 16, [[0] * 16] * 2 + [[0, 0] + [1 if c == "#" else 0 for c in line] + [0, 0]
                                                      for line in ACTIONS["copy"]] + [[0] * 16] * 2,
                            [(0xFF, 0xFF, 0xFF), ACTION_COLOURS["copy"]])
    files["calendar.gif"] = gif(16, 16, [[0] * 16] * 2 + [[0, 0] + [1 if c == "#" else 0 for c in line] + [0, 0]
                                                          for line in ACTIONS["calendar"]] + [[0] * 16] * 2,
                                [(0xFF, 0xFF, 0xFF), ACTION_COLOURS["calendar"]])
    files["revert.gif"] = gif(16, 16, [[0] * 16] * 2 + [[0, 0] + [1 if c == "#" else 0 for c in line] + [0, 0]
                                                        for line in ACTIONS["revert"]] + [[0] * 16] * 2,
                              [(0xFF, 0xFF, 0xFF), ACTION_COLOURS["revert"]])
    for name, glyph_rows in PICTURES.items():
        files[name] = picture(glyph_rows)
    files["speaker.png"] = glyph_png(ACTIONS["speaker"], ACTION_COLOURS["speaker"])
    files["down_arrow.png"] = glyph_png(ACTIONS["down_arrow"], ACTION_COLOURS["down_arrow"])
    files["call.png"] = glyph_png(GLYPHS["handset"], (0x2E, 0x8B, 0x57))
    files["save.png"] = glyph_png(ACTIONS["save"], ACTION_COLOURS["save"])
    files["button_transparent.png"] = key_cap()
    files["logo.png"] = png(32, 32, logo_rows(32))
    files.update(classic_pieces("main", TAB_BACKGROUND, CURRENT_BACKGROUND))
    files.update(classic_pieces("sub", (0xEE, 0xF2, 0xF5), (0xCF, 0xDD, 0xEA)))
    for name, content in sorted(files.items()):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(content)
    # Browsers ask for the icon at the top of the site by this name.
    with open(os.path.join(folder, "..", "favicon.ico"), "wb") as out:
        out.write(icon_file(32))


if __name__ == "__main__":
    main()
