#!/usr/bin/env python3
"""Draws the Mirovan logo (a dark rounded square with a light outline of a folder holding a key)
and writes every icon the project ships: the packaging icons in icons/ (three PNGs, icon.icns and
icon.ico), the page icons and logos in frontend/public/, and the 32x32 RGBA window icon as a C++
array in src/app/.

    tools/gen_icons.py            # from the repository root; rewrites the outputs

Python standard library only: the PNG writer is zlib + struct. Edge pixels are supersampled
(5x5 samples), inner pixels are filled from one sample.
"""
import math
import os
import struct
import zlib

DARK = (0x25, 0x25, 0x29)
LIGHT = (0xF7, 0xF7, 0xF8)

# The glyph in unit coordinates (0..1, y down).
CORNER_RADIUS = 0.22
STROKE = 0.06
FOLDER = [(0.20, 0.30), (0.41, 0.30), (0.47, 0.37), (0.80, 0.37), (0.80, 0.74), (0.20, 0.74), (0.20, 0.30)]
KEY_RING = ((0.385, 0.555), 0.075)
KEY_LINES = [((0.46, 0.555), (0.68, 0.555)), ((0.62, 0.555), (0.62, 0.625)), ((0.68, 0.555), (0.68, 0.625))]
SEGMENTS = list(zip(FOLDER, FOLDER[1:])) + KEY_LINES


def square_distance(x, y):
    """Signed distance to the rounded square (negative inside)."""
    h = 0.5 - CORNER_RADIUS
    qx, qy = abs(x - 0.5) - h, abs(y - 0.5) - h
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - CORNER_RADIUS


def segment_distance(x, y, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(1.0, max(0.0, t))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def glyph_distance(x, y):
    """Signed distance to the glyph's strokes (negative on a stroke)."""
    (cx, cy), r = KEY_RING
    d = abs(math.hypot(x - cx, y - cy) - r)
    for a, b in SEGMENTS:
        d = min(d, segment_distance(x, y, a, b))
    return d - STROKE / 2


def sample(x, y):
    """(alpha, is_glyph) at one point."""
    if square_distance(x, y) > 0:
        return 0.0, False
    return 1.0, glyph_distance(x, y) <= 0


def render(size, square=DARK, glyph=LIGHT):
    """RGBA bytes, row by row, unpremultiplied."""
    px = 1.0 / size
    margin = px * 1.5
    sub = 5
    out = bytearray()
    for j in range(size):
        for i in range(size):
            x, y = (i + 0.5) * px, (j + 0.5) * px
            ds = square_distance(x, y)
            dg = glyph_distance(x, y) if ds < margin else 1.0
            if abs(ds) > margin and abs(dg) > margin:
                a, on_glyph = sample(x, y)
                cover, glyph_cover = a, (a if on_glyph else 0.0)
            else:
                cover = glyph_cover = 0.0
                for sj in range(sub):
                    for si in range(sub):
                        a, on_glyph = sample((i + (si + 0.5) / sub) * px, (j + (sj + 0.5) / sub) * px)
                        cover += a
                        glyph_cover += a if on_glyph else 0.0
                cover /= sub * sub
                glyph_cover /= sub * sub
            if cover == 0:
                out += b"\0\0\0\0"
                continue
            g = glyph_cover / cover
            rgb = [round(square[k] * (1 - g) + glyph[k] * g) for k in range(3)]
            out += bytes(rgb + [round(cover * 255)])
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    stride = size * 4
    raw = b"".join(b"\0" + rgba[r * stride:(r + 1) * stride] for r in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    """An ICO file holding the given (size, PNG bytes) images, in that order."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    directory, data = b"", b""
    for size, image in images:
        side = 0 if size >= 256 else size  # 0 stands for 256
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return header + directory + data


def icns(images):
    """An ICNS file of typed PNG entries: (type, PNG bytes) in that order."""
    body = b"".join(kind + struct.pack(">I", 8 + len(image)) + image for kind, image in images)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def svg(square, glyph):
    def hexc(c):
        return "#%02x%02x%02x" % c

    s = 1024
    folder = " ".join("%s%g,%g" % ("M" if k == 0 else "L", x * s, y * s) for k, (x, y) in enumerate(FOLDER[:-1]))
    (cx, cy), r = KEY_RING
    lines = "".join(
        '<line x1="%g" y1="%g" x2="%g" y2="%g"/>' % (a[0] * s, a[1] * s, b[0] * s, b[1] * s) for a, b in KEY_LINES
    )
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1024 1024">'
        '<rect width="1024" height="1024" rx="%g" fill="%s"/>'
        '<g fill="none" stroke="%s" stroke-width="%g" stroke-linecap="round" stroke-linejoin="round">'
        '<path d="%s Z"/><circle cx="%g" cy="%g" r="%g"/>%s</g></svg>\n'
        % (CORNER_RADIUS * s, hexc(square), hexc(glyph), STROKE * s, folder, cx * s, cy * s, r * s, lines)
    )


def cpp_icon(rgba):
    rows = []
    for k in range(0, len(rgba), 16):
        rows.append("    " + ", ".join("0x%02x" % b for b in rgba[k:k + 16]) + ",")
    return (
        "// Generated by tools/gen_icons.py; do not edit. The default window icon: 32x32 RGBA, row by row.\n"
        '#include "app/app_config.hpp"\n\nnamespace mirovan {\n\n'
        "const unsigned char kDefaultWindowIconRgba[kDefaultWindowIconSize * kDefaultWindowIconSize * 4] = {\n"
        + "\n".join(rows)
        + "\n};\n\n}  // namespace mirovan\n"
    )


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    cache = {}

    def light(size):
        if size not in cache:
            cache[size] = render(size)
        return cache[size]

    write(os.path.join(root, "icons/32x32.png"), png(32, light(32)))
    write(os.path.join(root, "icons/128x128.png"), png(128, light(128)))
    write(os.path.join(root, "icons/128x128@2x.png"), png(256, light(256)))
    icns_types = [(b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512),
                  (b"ic10", 1024)]
    write(os.path.join(root, "icons/icon.icns"), icns([(kind, png(size, light(size))) for kind, size in icns_types]))
    ico_sizes = (32, 16, 24, 48, 64, 256)
    write(os.path.join(root, "icons/icon.ico"), ico([(size, png(size, light(size))) for size in ico_sizes]))
    public = os.path.join(root, "frontend/public")
    write(os.path.join(public, "favicon-16x16.png"), png(16, light(16)))
    write(os.path.join(public, "favicon-32x32.png"), png(32, light(32)))
    write(os.path.join(public, "apple-touch-icon.png"), png(180, light(180)))
    write(os.path.join(public, "mirovan-icon-light.png"), png(1024, light(1024)))
    write(os.path.join(public, "mirovan-icon-dark.png"), png(1024, render(1024, LIGHT, DARK)))
    write(os.path.join(public, "logo-icon.svg"), svg(DARK, LIGHT))
    write(os.path.join(public, "logo-icon-dark.svg"), svg(LIGHT, DARK))
    write(os.path.join(root, "src/app/window_icon.cpp"), cpp_icon(light(32)))


if __name__ == "__main__":
    main()
