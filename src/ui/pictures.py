#!/usr/bin/env python3
"""Writes the main window's picture (bitmap 0x71, 384 x 218), the About box's small picture
(bitmap 132, 96 x 64), the program icon (0x6c) and the resource script that names them.
Run as: pictures.py <output folder>."""
import os
import struct
import sys

WIDTH, HEIGHT = 384, 218
BACKGROUND = (32, 48, 96)
MARK = (240, 144, 32)
STRIPE = (255, 255, 255)


def picture_pixel(x, y):
    """The picture: a dark field, an orange K at the left and a white stripe along the foot."""
    if 200 <= y < 210:
        return STRIPE
    if 40 <= x < 80 and 40 <= y < 178:
        return MARK
    # The K's two arms leave the bar's middle (y 109) for its right corners.
    if 80 <= x < 150 and abs(abs(y - 109) - (x - 80)) < 16:
        return MARK
    return BACKGROUND


def about_pixel(x, y):
    """The About box's picture: the K on the same field, smaller, without the stripe."""
    if 12 <= x < 28 and 8 <= y < 56:
        return MARK
    if 28 <= x < 56 and abs(abs(y - 32) - (x - 28)) < 7:
        return MARK
    return BACKGROUND


def bmp_file(width, height, pixel):
    row_bytes = (width * 3 + 3) & ~3
    rows = bytearray()
    for y in range(height - 1, -1, -1):  # bottom-up
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += bytes(row_bytes - len(row))
        rows += row
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    header = struct.pack('<2sIHHI', b'BM', 14 + len(info) + len(rows), 0, 0, 14 + len(info))
    return header + info + rows


def icon_file(size=32):
    pixels = bytearray()
    for y in range(size - 1, -1, -1):
        for x in range(size):
            border = x < 3 or y < 3 or x >= size - 3 or y >= size - 3
            r, g, b = BACKGROUND if border else MARK
            pixels += bytes((b, g, r, 255))
    mask = bytes(((size + 31) // 32) * 4 * size)
    info = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = info + pixels + mask
    directory = struct.pack('<HHH', 0, 1, 1) + struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(image), 22)
    return directory + image


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, 'main.bmp'), 'wb') as f:
        f.write(bmp_file(WIDTH, HEIGHT, picture_pixel))
    with open(os.path.join(out, 'about.bmp'), 'wb') as f:
        f.write(bmp_file(96, 64, about_pixel))
    with open(os.path.join(out, 'kovra.ico'), 'wb') as f:
        f.write(icon_file())
    with open(os.path.join(out, 'kovra.rc'), 'w') as f:
        f.write('0x71 BITMAP "main.bmp"\n132 BITMAP "about.bmp"\n0x6c ICON "kovra.ico"\n')


if __name__ == '__main__':
    main()
