#!/usr/bin/env python3
"""Checks `binrepack images export` and `images import` with a second, independent reader.

Unpacks the demo archive and writes a folder of generated TIMs of every mode (several
palettes in both layouts, odd widths, 24-bit spare bytes, trailing bytes), exports both
folders to PNG, reads every PNG with this script's own decoder (chunks, CRCs, zlib, filters)
and compares each pixel with this script's own reading of the TIM; then imports the folders
again and checks that no file changed.

With --editors, imports instead each picture of the editors' fixtures folder into a copy of
its TIM and checks, with this script's own readings of both, what import promises: other
palettes unchanged, pixels whose colour was there keeping their index, and every pixel stored
as the picture shows it unless the import reports approximations. The reader takes every
colour type, bit depths 1 to 16 (16-bit channels rounded) and interlaced pictures.

Usage: check_png.py BINREPACK DEMO.BIN
       check_png.py BINREPACK --editors tests/image/editor_pngs
"""

import hashlib
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(binrepack, *args):
    result = subprocess.run([binrepack, *args], stdin=subprocess.DEVNULL, capture_output=True,
                            text=True)
    if result.returncode != 0:
        fail("binrepack %s: exit %d\n%s%s" % (" ".join(args), result.returncode, result.stdout,
                                              result.stderr))
    return result.stdout


# --- PNG, read with zlib only -------------------------------------------------------------

ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2)]


def unfilter(raw, at, width, height, bits_per_pixel):
    """Rows of `height` lines of `width` pixels from `raw` at `at`; returns (rows, next at)."""
    bpp = max(1, bits_per_pixel // 8)
    stride = (width * bits_per_pixel + 7) // 8
    rows, previous = [], bytearray(stride)
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            elif kind != 0:
                fail("filter %d" % kind)
        rows.append(bytes(line))
        previous = line
    return rows, at


def samples(line, count, depth):
    """`count` samples of `depth` bits from a row, most significant first."""
    if depth == 8:
        return list(line[:count])
    if depth == 16:
        return [line[2 * i] << 8 | line[2 * i + 1] for i in range(count)]
    mask = (1 << depth) - 1
    return [(line[(i * depth) // 8] >> (8 - depth - (i * depth) % 8)) & mask for i in range(count)]


def to8(value, depth):
    """A sample as 8 bits: 16-bit ones rounded, fewer bits scaled."""
    if depth == 16:
        return (value * 255 + 32767) // 65535
    return value * 255 // ((1 << depth) - 1)


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail(path + ": no PNG signature")
    chunks, at = [], 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        if zlib.crc32(kind + body) != crc:
            fail("%s: bad CRC in %s" % (path, kind))
        chunks.append((kind, body))
        at += 12 + length
    if chunks[0][0] != b"IHDR" or chunks[-1][0] != b"IEND":
        fail(path + ": IHDR must come first and IEND last")
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    palette, alphas, texts, key = [], [], {}, None
    for kind, body in chunks:
        if kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"tRNS":
            if colour == 3:
                alphas = list(body)
            else:
                key = struct.unpack(">%dH" % (len(body) // 2), body)
        elif kind == b"tEXt":
            key_name, _, value = body.partition(b"\0")
            texts[key_name.decode("latin-1")] = value.decode("latin-1")
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    grid = [[None] * width for _ in range(height)]
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    at = 0
    for x0, y0, dx, dy in passes:
        pass_w = (width - x0 + dx - 1) // dx if width > x0 else 0
        pass_h = (height - y0 + dy - 1) // dy if height > y0 else 0
        if pass_w == 0 or pass_h == 0:
            continue
        rows, at = unfilter(raw, at, pass_w, pass_h, depth * channels)
        for j, line in enumerate(rows):
            values = samples(line, pass_w * channels, depth)
            for i in range(pass_w):
                grid[y0 + j * dy][x0 + i * dx] = values[i * channels:(i + 1) * channels]
    pixels, indexes = [], []
    for row in grid:
        for v in row:
            if colour == 3:
                r, g, b = palette[v[0]]
                indexes.append(v[0])
                pixels.append((r, g, b, alphas[v[0]] if v[0] < len(alphas) else 255))
            elif colour in (0, 4):
                grey = to8(v[0], depth)
                alpha = to8(v[1], depth) if colour == 4 else 0 if key == (v[0],) else 255
                pixels.append((grey, grey, grey, alpha))
            elif colour == 2:
                alpha = 0 if key == tuple(v) else 255
                pixels.append(tuple(to8(c, depth) for c in v) + (alpha,))
            else:
                pixels.append(tuple(to8(c, depth) for c in v))
    has_alpha = colour in (4, 6) or bool(alphas) or key is not None
    return {"width": width, "height": height, "depth": depth, "colour": colour,
            "interlace": interlace, "palette": palette, "pixels": pixels, "indexes": indexes,
            "texts": texts, "has_alpha": has_alpha}


# --- TIM, read by the rules of the format ---------------------------------------------------

def expand5(v):
    return (v << 3) | (v >> 2)


def rgba16(value):
    if value == 0:
        return (0, 0, 0, 0)
    return (expand5(value & 31), expand5((value >> 5) & 31), expand5((value >> 10) & 31),
            128 if value & 0x8000 else 255)


def read_tim(data):
    """(mode, width, height, rgba pixels with palette 0), or None for a file that is no TIM."""
    if len(data) < 8 or struct.unpack("<I", data[:4])[0] != 0x10:
        return None
    flags = struct.unpack("<I", data[4:8])[0]
    mode, at, clut = flags & 7, 8, []
    if flags & 8:
        length, _, _, w, h = struct.unpack("<IHHHH", data[at:at + 12])
        clut = list(struct.unpack("<%dH" % (w * h), data[at + 12:at + 12 + w * h * 2]))
        at += length
    _, _, _, w, h = struct.unpack("<IHHHH", data[at:at + 12])
    row = w * 2
    block = data[at + 12:at + 12 + row * h]
    pixels = []
    width = {0: w * 4, 1: w * 2, 2: w, 3: w * 2 // 3, 4: w}[mode]
    for y in range(h):
        line = block[y * row:(y + 1) * row]
        for x in range(width):
            if mode == 0:
                pixels.append(rgba16(clut[(line[x // 2] >> (4 * (x & 1))) & 15]))
            elif mode == 1:
                pixels.append(rgba16(clut[line[x]]))
            elif mode == 3:
                pixels.append(tuple(line[x * 3:x * 3 + 3]) + (255,))
            else:
                pixels.append(rgba16(line[x * 2] | (line[x * 2 + 1] << 8)))
    return mode, width, h, pixels


def read_tim_parts(data):
    """(mode, width, height, palettes, indexes or direct values) of a 4-, 8- or 16-bit TIM."""
    flags = struct.unpack("<I", data[4:8])[0]
    mode, at, clut = flags & 7, 8, []
    if flags & 8:
        length, _, _, w, h = struct.unpack("<IHHHH", data[at:at + 12])
        clut = list(struct.unpack("<%dH" % (w * h), data[at + 12:at + 12 + w * h * 2]))
        at += length
    _, _, _, w, h = struct.unpack("<IHHHH", data[at:at + 12])
    block = data[at + 12:at + 12 + w * 2 * h]
    size = {0: 16, 1: 256}.get(mode, 0)
    palettes = [clut[i:i + size] for i in range(0, len(clut), size)] if size else []
    width = {0: w * 4, 1: w * 2, 2: w}[mode]
    values = []
    for y in range(h):
        line = block[y * w * 2:(y + 1) * w * 2]
        for x in range(width):
            if mode == 0:
                values.append((line[x // 2] >> (4 * (x & 1))) & 15)
            elif mode == 1:
                values.append(line[x])
            else:
                values.append(line[x * 2] | (line[x * 2 + 1] << 8))
    return mode, width, h, palettes, values


def wanted(rgba, has_alpha, tim_value, no_stp=False):
    """The picture's pixel as import stores it, by the rules: alpha 0 transparent, 255 opaque
    (black as 0x8000), others STP set; without alpha, the TIM's value where the colour is its;
    with alphas 0 and 255 only (no_stp), the same for an opaque pixel where the TIM's is drawn."""
    r, g, b, a = rgba
    rgb = ((r * 31 + 127) // 255) | ((g * 31 + 127) // 255) << 5 | ((b * 31 + 127) // 255) << 10
    if not has_alpha and (tim_value & 0x7FFF) == rgb:
        return tim_value
    if no_stp and a == 255 and tim_value != 0 and (tim_value & 0x7FFF) == rgb:
        return tim_value
    if has_alpha and a == 0:
        return 0
    if has_alpha and a != 255:
        return rgb | 0x8000
    return rgb or 0x8000


# Pictures that change their TIM: edits. (Semi-transparency an editor made opaque, as PNG8 and
# GIMP's indexed mode do, keeps the TIM's STP bits.)
EDITED = {"09_im_dot", "09p1_im_dot", "09p1_im_grey", "09p1_im_grey16", "04_im_dot"}


def check_editor_pngs(binrepack, fixtures):
    """Imports each editor's picture into a copy of its TIM and checks what the rules promise."""
    names = sorted(n[:-4] for n in os.listdir(fixtures) if n.endswith(".png"))
    with tempfile.TemporaryDirectory() as work:
        for name in names:
            png = read_png(os.path.join(fixtures, name + ".png"))
            source = os.path.join(fixtures, "sources", "000%s.tim" % name[:2])
            before = open(source, "rb").read()
            target = os.path.join(work, name + ".tim")
            with open(target, "wb") as f:
                f.write(before)
            args = [binrepack, "tim", "import", os.path.join(fixtures, name + ".png"), target]
            result = subprocess.run(args, capture_output=True, text=True)
            # The palette the picture shows: its text's, else the one it was exported with
            # (the import decides it by colour).
            palette = int(png["texts"].get("TIM palette", "1" if name[2:4] == "p1" else "0"))
            if result.returncode != 0:
                # No text and no palette holding every colour: refused, naming --palette.
                if "--palette N" not in result.stderr or "TIM palette" in png["texts"]:
                    fail("%s: refused: %s" % (name, result.stderr))
                result = subprocess.run(args + ["--palette", str(palette)], capture_output=True,
                                        text=True)
                if result.returncode != 0:
                    fail("%s --palette %d: %s" % (name, palette, result.stderr))
            after = open(target, "rb").read()
            if (after != before) != (name in EDITED):
                fail("%s: the TIM %s" % (name, "changed" if after != before else "is unchanged"))
            mode, width, height, old_palettes, old = read_tim_parts(before)
            _, _, _, new_palettes, new = read_tim_parts(after)
            if (png["width"], png["height"]) != (width, height):
                fail(name + ": size")
            approximated = "approximated" in result.stdout
            no_stp = png["has_alpha"] and all(p[3] in (0, 255) for p in png["pixels"])
            for p, colours in enumerate(old_palettes):
                if p != palette and new_palettes[p] != colours:
                    fail("%s: palette %d changed" % (name, p))
            for k in range(width * height):
                if mode == 2:
                    old_value, new_value = old[k], new[k]
                else:
                    old_value = old_palettes[palette][old[k]]
                    new_value = new_palettes[palette][new[k]]
                want = wanted(png["pixels"][k], png["has_alpha"], old_value, no_stp)
                if mode != 2 and want == old_value and new[k] != old[k]:
                    fail("%s: pixel %d keeps its colour but moved from index %d to %d: other "
                         "palettes' pictures change" % (name, k, old[k], new[k]))
                stp_aside = no_stp and want != 0 and (new_value & 0x7FFF) == (want & 0x7FFF)
                if new_value != want and not approximated and not stp_aside:
                    fail("%s: pixel %d stored as %04X, the picture shows %04X" %
                         (name, k, new_value, want))
    print("ok: %d editors' pictures imported as the rules promise" % len(names))


# --- Generated TIMs of every mode ------------------------------------------------------------

def make_tim(mode, clut_w, clut_h, w, h, seed, trailing=b""):
    rnd = random.Random(seed)
    out = struct.pack("<II", 0x10, mode | (8 if clut_w else 0))
    if clut_w:
        colours = [0, 0x8000] + [rnd.randrange(1, 0x10000) for _ in range(clut_w * clut_h - 2)]
        out += struct.pack("<IHHHH", 12 + len(colours) * 2, 0, 480, clut_w, clut_h)
        out += struct.pack("<%dH" % len(colours), *colours)
    data = bytes(rnd.randrange(256) for _ in range(w * h * 2))
    return out + struct.pack("<IHHHH", 12 + len(data), 320, 0, w, h) + data + trailing


def generated_folder(folder):
    os.makedirs(folder)
    textures = [
        ("4bit_w3", 0, 16, 1, 3, 9, b""),
        ("4bit_rows", 0, 16, 3, 8, 8, b""),
        ("4bit_row", 0, 48, 1, 8, 8, b"\1\2"),
        ("8bit", 1, 256, 1, 7, 5, b""),
        ("8bit_rows", 1, 256, 2, 6, 6, b""),
        ("8bit_row", 1, 512, 1, 6, 6, b""),
        ("16bit", 2, 0, 0, 11, 7, b"\xff"),
        ("24bit_spare1", 3, 0, 0, 5, 4, b""),
        ("24bit_spare2", 3, 0, 0, 7, 4, b""),
        ("24bit_even", 3, 0, 0, 9, 4, b""),
        ("mixed", 4, 0, 0, 4, 4, b""),
    ]
    for i, (name, mode, cw, ch, w, h, trailing) in enumerate(textures):
        with open(os.path.join(folder, name + ".tim"), "wb") as f:
            f.write(make_tim(mode, cw, ch, w, h, i, trailing))
    with open(os.path.join(folder, "notes.txt"), "wb") as f:
        f.write(b"not a TIM\n")


def digest(folder):
    return {name: hashlib.sha256(open(os.path.join(folder, name), "rb").read()).hexdigest()
            for name in sorted(os.listdir(folder)) if not name.endswith(".png")}


def check_folder(binrepack, folder):
    before = digest(folder)
    run(binrepack, "images", "export", folder)
    checked = 0
    for name in sorted(before):
        tim = read_tim(open(os.path.join(folder, name), "rb").read())
        if tim is None:
            continue
        png_path = os.path.join(folder, os.path.splitext(name)[0] + ".png")
        if not os.path.exists(png_path):
            fail(name + ": no PNG exported")
        png = read_png(png_path)
        mode, width, height, pixels = tim
        if (png["width"], png["height"]) != (width, height):
            fail("%s: PNG is %dx%d, TIM %dx%d" % (name, png["width"], png["height"], width, height))
        expected_colour = {0: 3, 1: 3, 2: 6, 3: 2, 4: 6}[mode]
        if png["colour"] != expected_colour:
            fail("%s: PNG colour type %d" % (name, png["colour"]))
        if mode in (0, 1) and png["depth"] != (4 if mode == 0 else 8):
            fail("%s: PNG bit depth %d" % (name, png["depth"]))
        if png["pixels"] != pixels:
            bad = next(i for i in range(len(pixels)) if png["pixels"][i] != pixels[i])
            fail("%s: pixel %d is %s in the PNG, %s in the TIM" % (name, bad, png["pixels"][bad],
                                                                   pixels[bad]))
        if "TIM VRAM" not in png["texts"]:
            fail(name + ": no VRAM text")
        checked += 1
    out = run(binrepack, "images", "import", folder)
    if digest(folder) != before:
        fail(folder + ": images import changed a file:\n" + out)
    if "Imported 0," not in out:
        fail(folder + ": unexpected import summary:\n" + out)
    return checked


def main():
    if len(sys.argv) == 4 and sys.argv[2] == "--editors":
        check_editor_pngs(sys.argv[1], sys.argv[3])
        return
    binrepack, demo = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        archive = os.path.join(work, "demo.bin")
        with open(archive, "wb") as f:
            f.write(open(demo, "rb").read())
        run(binrepack, "unpack", archive)
        demo_count = check_folder(binrepack, archive + "_extract")
        generated = os.path.join(work, "generated")
        generated_folder(generated)
        generated_count = check_folder(binrepack, generated)
    if demo_count < 6 or generated_count != 11:
        fail("checked %d demo TIMs and %d generated ones" % (demo_count, generated_count))
    print("ok: %d demo and %d generated TIMs exported, read back independently, imported "
          "unchanged" % (demo_count, generated_count))


if __name__ == "__main__":
    main()
