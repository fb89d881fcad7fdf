#!/usr/bin/env python3
"""Writes samples/demo.bin, a small BIN archive for trying binrepack out.

The archive is made the way pack writes one: every entry starts on a multiple of 4, the
compressed entries (kind 16, Info below 0xFF00) hold raw deflate data whose size field is
rounded up to a multiple of 4, raw entries record their exact length, and 8 zero bytes close
the archive. The compressed entries are TIM images of 4, 8 and 16 bits per pixel, drawn here (one of
them with two palettes).
The output depends only on this script and on the zlib and math library that Python uses.

Usage: tools/make_demo.py [OUTPUT]   (default: samples/demo.bin beside this folder)
"""

import math
import os
import struct
import sys
import zlib


def rgb15(r, g, b, stp=0):
    """A 16-bit TIM colour from 8-bit components: 5 bits each, red lowest, bit 15 STP."""
    return (r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10) | (stp << 15)


def tim(bpp, width, height, pixels, clut=None):
    """A TIM image: bpp 4 or 8 with a colour table (CLUT), or 16 with direct colours.

    `pixels` holds one value per pixel, row by row: CLUT indexes or 16-bit colours. A CLUT
    longer than one palette holds several palettes, stored in one row.
    """
    mode = {4: 0, 8: 1, 16: 2}[bpp]
    out = bytearray(struct.pack("<II", 0x10, mode | (8 if clut is not None else 0)))
    if clut is not None:
        data = struct.pack("<%dH" % len(clut), *clut)
        out += struct.pack("<IHHHH", 12 + len(data), 0, 480, len(clut), 1) + data
    if bpp == 4:
        data = bytes(pixels[i] | (pixels[i + 1] << 4) for i in range(0, len(pixels), 2))
        units = width // 4
    elif bpp == 8:
        data = bytes(pixels)
        units = width // 2
    else:
        data = struct.pack("<%dH" % len(pixels), *pixels)
        units = width
    out += struct.pack("<IHHHH", 12 + len(data), 320, 0, units, height) + data
    return bytes(out)


def sunset_16bit(width=96, height=64):
    """Sky gradient, a sun and a striped sea, in direct colours."""
    pixels = []
    for y in range(height):
        for x in range(width):
            d = math.hypot(x - width * 0.65, y - height * 0.45)
            if y > height * 0.6:
                wave = (math.sin(x * 0.35 + y * 1.3) + 1) * 0.5
                c = rgb15(20, int(40 + 60 * wave), int(120 + 80 * (y / height)))
            elif d < height * 0.18:
                c = rgb15(255, 220, 90)
            else:
                t = y / (height * 0.6)
                c = rgb15(int(250 - 120 * t), int(120 + 40 * t), int(60 + 150 * t))
            pixels.append(c)
    return tim(16, width, height, pixels)


def plasma_8bit(width=128, height=96):
    """Plasma rings over a 256-colour palette."""
    clut = []
    for i in range(256):
        a = i / 256 * 2 * math.pi
        clut.append(rgb15(int(128 + 127 * math.sin(a)), int(128 + 127 * math.sin(a + 2.1)),
                          int(128 + 127 * math.sin(a + 4.2))))
    pixels = []
    for y in range(height):
        for x in range(width):
            v = (math.sin(x / 9.0) + math.sin(y / 7.0) +
                 math.sin(math.hypot(x - width / 2, y - height / 2) / 6.0))
            pixels.append(int((v + 3) / 6 * 255) & 0xFF)
    return tim(8, width, height, pixels, clut)


def badge_4bit(width=64, height=64):
    """A ringed badge with a checkered centre, 16 colours, colour 0 transparent."""
    clut = [0x0000] + [rgb15(40 + i * 13, 200 - i * 9, 90 + i * 10, 1) for i in range(1, 16)]
    pixels = []
    for y in range(height):
        for x in range(width):
            d = math.hypot(x - width / 2 + 0.5, y - height / 2 + 0.5)
            if d > width / 2 - 1:
                pixels.append(0)
            elif d < width / 5:
                pixels.append(14 if ((x // 4) + (y // 4)) % 2 else 15)
            else:
                pixels.append(1 + int(d / 3) % 12)
    return tim(4, width, height, pixels, clut)


def font_4bit(width=128, height=32):
    """A strip of blocky glyphs, stored raw (kind 16, Info 0xFF00)."""
    clut = [0x0000, rgb15(255, 255, 255, 1), rgb15(120, 120, 120, 1)] + [0] * 13
    pixels = []
    for y in range(height):
        for x in range(width):
            gx, gy = x % 8, y % 8
            glyph = (x // 8) * 7 + (y // 8) * 13
            on = 0 < gx < 7 and 0 < gy < 7 and (glyph >> ((gx + gy * 3) % 7)) & 1
            pixels.append(1 if on else (2 if gy == 7 else 0))
    return tim(4, width, height, pixels, clut)


def tiles_4bit_two_palettes(width=32, height=32):
    """Diagonal tiles over two 16-colour palettes in one row: a day and a night version."""
    day = [0x0000] + [rgb15(60 + i * 12, 120 + i * 8, 40 + i * 5) for i in range(1, 16)]
    night = [0x0000] + [rgb15(10 + i * 4, 20 + i * 5, 80 + i * 11, 1) for i in range(1, 16)]
    pixels = [0 if (x + y) % 11 == 0 else 1 + ((x // 4 + y // 4) * 3 + x % 4) % 15
              for y in range(height) for x in range(width)]
    return tim(4, width, height, pixels, day + night)


def sound_bank():
    """Kind 3: a short 8-bit signed tone with a decay, as a sound bank might hold."""
    n = 4096
    return bytes((int(100 * math.exp(-i / 1500) * math.sin(i * 0.21)) & 0xFF) for i in range(n))


def table_met():
    """Kind 17: a table of 32-bit records (id, x, y, flags)."""
    out = bytearray()
    for i in range(64):
        out += struct.pack("<IHHI", 1000 + i, (i * 37) % 320, (i * 53) % 240, i & 7)
    return bytes(out)


def script_text():
    """Kind 5: text, padded with zeros to a multiple of 4."""
    text = ("TITLE Demo archive for binrepack\n"
            "SCENE 1 sunset.tim\nSCENE 2 plasma.tim\nSCENE 3 badge.tim\nEND\n").encode("ascii")
    return text + b"\0" * (-len(text) % 4)


def raw_deflate(data):
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15, 9, zlib.Z_DEFAULT_STRATEGY)
    return compressor.compress(data) + compressor.flush()


def build():
    # (kind, info, content); kind 16 with Info below 0xFF00 is stored compressed.
    entries = [
        (16, 0x0010, sunset_16bit()),
        (16, 0x0010, plasma_8bit()),
        (17, 0x0000, table_met()),
        (16, 0x0022, badge_4bit()),
        (3, 0x0001, sound_bank()),
        (16, 0xFF00, font_4bit()),
        (5, 0x0000, script_text()),
        (16, 0x0010, tim(8, 32, 32, [((x ^ y) * 8) & 0xFF for y in range(32) for x in range(32)],
                         [rgb15(i, i, 255 - i) for i in range(256)])),
        (16, 0x0010, tiles_4bit_two_palettes()),
    ]
    out = bytearray()
    for kind, info, content in entries:
        out += b"\0" * (-len(out) % 4)
        if kind == 16 and info < 0xFF00:
            data = raw_deflate(content)
            size = (len(data) + 3) & ~3
        else:
            assert len(content) % 4 == 0, "raw entries keep lengths that are multiples of 4"
            data, size = content, len(content)
        out += struct.pack("<BHBI", kind, info, 0, size) + data
    out += b"\0" * (-len(out) % 4) + b"\0" * 8
    return bytes(out)


def main():
    import argparse
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Writes the demo archive; the same bytes on every run.")
    parser.add_argument("output", nargs="?", default=os.path.join(here, "..", "samples", "demo.bin"),
                        help="archive to write (default: samples/demo.bin)")
    path = parser.parse_args().output
    data = build()
    with open(path, "wb") as f:
        f.write(data)
    print("%s: %d bytes" % (os.path.normpath(path), len(data)))


if __name__ == "__main__":
    main()
