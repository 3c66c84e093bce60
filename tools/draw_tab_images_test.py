#!/usr/bin/env python3
"""The images of the page set: the drawing tool's GIF and PNG writers give
back, when decoded, the pixels they were handed; the images in web/files/
are what the tool draws today; and every image a page, script or style
sheet names, the tab images the main tab rows name after their pages among
them, and every one the server's own code writes into a page or answers
with, is in the set."""
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

TOOLS = os.path.dirname(os.path.abspath(__file__))
FILES = os.path.join(TOOLS, "..", "web", "files")
sys.path.insert(0, TOOLS)
import draw_tab_images  # noqa: E402


def decode_gif(data):
    """(width, height, palette, indexes) of a one-image GIF with a global
    colour table, by the LZW reading of the GIF89a description."""
    assert data[:6] == b"GIF89a", data[:6]
    width, height, flags = struct.unpack("<HHB", data[6:11])
    at = 13
    palette = []
    if flags & 0x80:
        size = 2 << (flags & 7)
        palette = [tuple(data[at + 3 * i:at + 3 * i + 3]) for i in range(size)]
        at += 3 * size
    while data[at] == 0x21:  # extensions
        at += 2
        while data[at]:
            at += data[at] + 1
        at += 1
    assert data[at] == 0x2C, hex(data[at])
    at += 10
    minimum = data[at]
    at += 1
    stream = bytearray()
    while data[at]:
        stream += data[at + 1:at + 1 + data[at]]
        at += data[at] + 1
    assert data[at + 1:at + 2] == b";", "no trailer"

    clear, end = 1 << minimum, (1 << minimum) + 1
    width_bits = minimum + 1
    table = [[i] for i in range(clear)] + [None, None]
    previous = None
    out = []
    bit = 0
    while True:
        code = 0
        for i in range(width_bits):
            byte = stream[(bit + i) // 8]
            code |= ((byte >> ((bit + i) % 8)) & 1) << i
        bit += width_bits
        if code == clear:
            table = [[i] for i in range(clear)] + [None, None]
            width_bits = minimum + 1
            previous = None
            continue
        if code == end:
            break
        if code < len(table):
            entry = table[code]
            if previous is not None:
                table.append(previous + [entry[0]])
        else:
            entry = previous + [previous[0]]
            table.append(entry)
        out += entry
        previous = entry
        if len(table) == (1 << width_bits) and width_bits < 12:
            width_bits += 1
    return width, height, palette, out


def decode_png(data):
    """(width, height, rows of RGBA tuples) of an 8-bit RGBA PNG without
    filters, every chunk's CRC checked."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at = 8
    idat = b""
    width = height = None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        crc, = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert crc == zlib.crc32(kind + body) & 0xFFFFFFFF, kind
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 6)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    rows = []
    stride = 1 + 4 * width
    for y in range(height):
        line = raw[y * stride:(y + 1) * stride]
        assert line[0] == 0
        rows.append([tuple(line[1 + 4 * x:5 + 4 * x]) for x in range(width)])
    return width, height, rows


class drawn_images(unittest.TestCase):
    def test_the_writers_give_back_the_pixels_they_were_handed(self):
        generator = random.Random(7)
        for width, height in ((1, 1), (16, 16), (6, 26), (13, 5)):
            rows = [[generator.randrange(3) for _ in range(width)] for _ in range(height)]
            colours = [(255, 255, 255), (10, 20, 30), (200, 100, 0)]
            got_width, got_height, palette, indexes = decode_gif(draw_tab_images.gif(width, height, rows, colours))
            self.assertEqual((got_width, got_height), (width, height))
            self.assertEqual(palette[:3], colours)
            self.assertEqual(indexes, [index for row in rows for index in row])
            pixels = [[tuple(generator.randrange(256) for _ in range(4)) for _ in range(width)]
                      for _ in range(height)]
            self.assertEqual(decode_png(draw_tab_images.png(width, height, pixels)), (width, height, pixels))

    def test_the_set_holds_what_the_tool_draws(self):
        with tempfile.TemporaryDirectory() as folder:
            images = os.path.join(folder, "img")
            subprocess.run([sys.executable, os.path.join(TOOLS, "draw_tab_images.py"), images], check=True)
            drawn = sorted(os.listdir(images))
            self.assertTrue(drawn)
            for name in drawn:
                with open(os.path.join(images, name), "rb") as new, \
                        open(os.path.join(FILES, "img", name), "rb") as shipped:
                    self.assertEqual(new.read(), shipped.read(), name)
            with open(os.path.join(folder, "favicon.ico"), "rb") as new, \
                    open(os.path.join(FILES, "favicon.ico"), "rb") as shipped:
                self.assertEqual(new.read(), shipped.read())

    def test_options_are_never_taken_for_the_output_folder(self):
        # (arguments, exit status): the help is answered, an unknown option
        # refused; neither draws anything where it was run.
        for arguments, status in ((["--help"], 0), (["-h"], 0), (["--out", "x"], 2), (["-q"], 2)):
            with tempfile.TemporaryDirectory() as folder:
                run = subprocess.run([sys.executable, os.path.join(TOOLS, "draw_tab_images.py")] + arguments,
                                     cwd=folder, capture_output=True, text=True)
                self.assertEqual(run.returncode, status, (arguments, run.stderr))
                self.assertIn("usage:", run.stdout + run.stderr, arguments)
                self.assertEqual(os.listdir(folder), [], arguments)

    def test_every_image_the_set_names_is_in_it(self):
        named = set()
        for root, _, names in os.walk(FILES):
            for name in names:
                if not name.endswith((".htm", ".js", ".css", ".txt")):
                    continue
                with open(os.path.join(root, name), encoding="utf-8") as f:
                    text = f.read()
                named.update(re.findall(r"img/[A-Za-z0-9_.-]+\.(?:gif|png|svg|jpg)", text))
                # A main tab row shows img/NAME.gif beside a tab of page
                # NAME.htm, and img/sel_NAME.gif when the tab is current.
                for row in re.findall(r"\{ssi header1_v4 ([^}]*)\}", text):
                    words = row.split()
                    for href in words[2::2]:
                        base = href.split(".")[0]
                        named.update({"img/%s.gif" % base, "img/sel_%s.gif" % base})
                    named.update({"img/tab_end.gif", "img/sel_tab_end.gif"})
                if "{ssi header2_v4" in text:
                    named.add("img/pointer.png")
        self.assertIn("img/sel_reg_index.gif", named)
        # The server writes some itself: the default pictures of accounts,
        # the action images of rows it builds.
        repository = os.path.join(TOOLS, "..")
        for folder in sorted(os.listdir(repository)):
            if folder.startswith((".", "build")) or folder in ("tests", "bench", "fuzz", "docs", "tools"):
                continue
            for root, _, names in os.walk(os.path.join(repository, folder)):
                for name in names:
                    if name.endswith((".cpp", ".h")):
                        with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                            named.update(re.findall(r"img/[A-Za-z0-9_.-]+\.(?:gif|png|svg|jpg)", f.read()))
        self.assertIn("img/nophoto.png", named)
        missing = sorted(image for image in named if not os.path.isfile(os.path.join(FILES, image)))
        self.assertEqual(missing, [])


if __name__ == "__main__":
    unittest.main()
