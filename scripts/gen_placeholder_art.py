#!/usr/bin/env python3
"""Writes the page's placeholder images into ui/assets/ and the program's icon into
packaging/icons/: plain shapes in the class colours at the sizes the page and the
desktop expect, standing in until real artwork is dropped in under the same names.
Run again after changing a shape; the output is stable."""
import math
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
ASSETS = os.path.join(ROOT, 'ui', 'assets')
ICONS = os.path.join(ROOT, 'packaging', 'icons')
# The program's icon: the window icon of every window (16 px) and the desktop's sizes.
ICON_FILES = {'16x16.png': 16, '32x32.png': 32, '128x128.png': 128, '128x128@2x.png': 256}

# Korean class name -> (colour, shape)
CLASSES = {
    '검성': ('#4FD1C5', 'circle'),
    '수호성': ('#5F8CFF', 'square'),
    '궁성': ('#41D98A', 'triangle'),
    '살성': ('#7BE35A', 'diamond'),
    '마도성': ('#9A6BFF', 'star'),
    '치유성': ('#F2C15A', 'cross'),
    '정령성': ('#E06BFF', 'ring'),
    '호법성': ('#FF9A3D', 'hexagon'),
    '권성': ('#E85D5D', 'octagon'),
}


def rgb(hex_colour):
    h = hex_colour.lstrip('#')
    return tuple(int(h[i:i + 2], 16) for i in (0, 2, 4))


def png(width, height, pixel):
    """pixel(x, y) -> (r, g, b, a); one RGBA PNG as bytes."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header)
            + chunk(b'IDAT', zlib.compress(bytes(rows), 9)) + chunk(b'IEND', b''))


def polygon_inside(px, py, points):
    inside = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return inside


def regular(n, radius, cx, cy, turn=0.0, inner=None):
    pts = []
    steps = n * 2 if inner else n
    for k in range(steps):
        r = inner if inner and k % 2 else radius
        a = turn + 2 * math.pi * k / steps
        pts.append((cx + r * math.sin(a), cy - r * math.cos(a)))
    return pts


def shape_test(shape, w, h):
    cx, cy = w / 2, h / 2
    r = min(w, h) / 2 - 3
    if shape == 'circle':
        return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    if shape == 'ring':
        return lambda x, y: (r * 0.55) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    if shape == 'square':
        return lambda x, y: abs(x - cx) <= r * 0.8 and abs(y - cy) <= r * 0.8
    if shape == 'cross':
        return lambda x, y: (abs(x - cx) <= r * 0.3 and abs(y - cy) <= r) or (abs(y - cy) <= r * 0.3 and abs(x - cx) <= r)
    polygons = {
        'triangle': regular(3, r, cx, cy + 2),
        'diamond': regular(4, r, cx, cy),
        'star': regular(5, r, cx, cy, inner=r * 0.45),
        'hexagon': regular(6, r, cx, cy),
        'octagon': regular(8, r, cx, cy, turn=math.pi / 8),
    }
    pts = polygons[shape]
    return lambda x, y: polygon_inside(x, y, pts)


def class_icon(colour, shape, w=40, h=42):
    fill = rgb(colour)
    edge = tuple(max(0, c - 90) for c in fill)
    inside = shape_test(shape, w, h)

    def pixel(x, y):
        px, py = x + 0.5, y + 0.5
        if not inside(px, py):
            return (0, 0, 0, 0)
        near = any(not inside(px + dx, py + dy) for dx, dy in ((2, 0), (-2, 0), (0, 2), (0, -2)))
        return (*edge, 255) if near else (*fill, 255)
    return png(w, h, pixel)


def banner(w, h, colours):
    """A rounded dark card with one bar per colour: the logo and the promo picture."""
    bg = (9, 13, 24)
    radius = h * 0.18

    def pixel(x, y):
        dx = max(radius - x, 0, x - (w - 1 - radius))
        dy = max(radius - y, 0, y - (h - 1 - radius))
        if dx * dx + dy * dy > radius * radius:
            return (0, 0, 0, 0)
        slot = (w - 2 * radius) / len(colours)
        i = int((x - radius) // slot) if x >= radius else -1
        if 0 <= i < len(colours):
            left = radius + i * slot
            bar_top = h * (0.75 - 0.5 * (i + 1) / len(colours))
            if left + slot * 0.2 <= x <= left + slot * 0.8 and bar_top <= y <= h * 0.8:
                return (*rgb(colours[i]), 255)
        return (*bg, 235)
    return png(w, h, pixel)


def app_icon(size, colours):
    """The logo's bars on a rounded dark square, drawn at 4x4 samples a pixel so
    that even the 16-pixel icon keeps its shape."""
    bg = (9, 13, 24)
    radius = size * 0.2
    bars = [(0.16 + i * 0.24, 0.62 - i * 0.16) for i in range(len(colours))]  # (left, top) as parts of the side
    width = 0.18

    def inside_square(x, y):
        dx = max(radius - x, 0, x - (size - radius))
        dy = max(radius - y, 0, y - (size - radius))
        return dx * dx + dy * dy <= radius * radius

    def sample(x, y):
        if not inside_square(x, y):
            return None
        for (left, top), colour in zip(bars, colours):
            if left * size <= x < (left + width) * size and top * size <= y < 0.84 * size:
                return rgb(colour)
        return bg

    def pixel(px, py):
        hits = [sample(px + (i + 0.5) / 4, py + (j + 0.5) / 4) for i in range(4) for j in range(4)]
        shown = [h for h in hits if h is not None]
        if not shown:
            return (0, 0, 0, 0)
        mix = tuple(round(sum(c[k] for c in shown) / len(shown)) for k in range(3))
        return (*mix, round(255 * len(shown) / len(hits)))
    return png(size, size, pixel)


def main():
    os.makedirs(ASSETS, exist_ok=True)
    outputs = {f'{name}.png': class_icon(colour, shape) for name, (colour, shape) in CLASSES.items()}
    colours = [c for c, _ in CLASSES.values()]
    outputs['logo.png'] = banner(526, 172, colours[:4])
    outputs['discord-presence.png'] = banner(304, 124, colours[4:7])
    for name, data in outputs.items():
        with open(os.path.join(ASSETS, name), 'wb') as f:
            f.write(data)
    print(f'{len(outputs)} placeholder images written to ui/assets')
    os.makedirs(ICONS, exist_ok=True)
    for name, size in ICON_FILES.items():
        with open(os.path.join(ICONS, name), 'wb') as f:
            f.write(app_icon(size, colours[:3]))
    print(f'{len(ICON_FILES)} icons written to packaging/icons')


if __name__ == '__main__':
    main()
