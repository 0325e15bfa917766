#!/usr/bin/env python3
"""Draws the eight panel pictures as 16-colour BMP files.

The drive pictures are 16 x 11 and the folder pictures 16 x 15. Each picture
is a grid of characters, one per pixel, mapped onto the standard 16-colour
palette below. Fuchsia ('.') is the background: the panels make it
transparent when they load a picture.

Run it from anywhere; it writes into the pictures/ folder beside itself:
    python3 resources/make_panel_pictures.py
"""

import pathlib
import struct

PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]

# One character per palette entry.
INK = {
    'k': 0,   # black
    'm': 1,   # maroon
    'g': 2,   # green
    'o': 3,   # olive
    'n': 4,   # navy
    'p': 5,   # purple
    't': 6,   # teal
    's': 7,   # silver
    'd': 8,   # grey
    'r': 9,   # red
    'l': 10,  # lime
    'y': 11,  # yellow
    'b': 12,  # blue
    '.': 13,  # fuchsia, the transparent background
    'c': 14,  # aqua
    'w': 15,  # white
}

PICTURES = {
    # A removable drive: a memory stick with its plug on the right.
    'FLOPPY': [
        "................",
        "................",
        "kkkkkkkkkkk.....",
        "kbbbbbbbbbkkkkkk",
        "kbccbbbbbbkswsws",
        "kbbbbbbbbbkssssk",
        "kbbbbbbbbbkswsws",
        "kbbbbbbbbbkkkkkk",
        "kkkkkkkkkkk.....",
        "................",
        "................",
    ],
    # A fixed disk: a flat box with a lit lamp on its front.
    'HARD': [
        "................",
        "................",
        "..kkkkkkkkkkkkk.",
        ".kwwwwwwwwwwwsk.",
        "kwssssssssssskk.",
        "kkkkkkkkkkkkkdk.",
        "ksssssssssssskk.",
        "ksddddddddslsk..",
        "kkkkkkkkkkkkk...",
        "................",
        "................",
    ],
    # A network share: a small box hanging on a cable.
    'NETWORK': [
        "...kkkkkkkkkk...",
        "...kwwwwwwwwk...",
        "...kssssssslk...",
        "...kddddddddk...",
        "...kkkkkkkkkk...",
        ".......kk.......",
        ".......kk.......",
        "kkkkkkkkkkkkkkkk",
        "gggggggggggggggg",
        "kkkkkkkkkkkkkkkk",
        "................",
    ],
    # A disc seen from above, with its centre hole.
    'CDROM': [
        ".....kkkkkk.....",
        "...kkwwwssskk...",
        "..kwwcwsssssdk..",
        ".kwcwwsssssdddk.",
        ".kwwssskksdddsk.",
        ".kssssk..kddssk.",
        ".ksssdskkddsssk.",
        ".kdssssdddsssdk.",
        "..kddssdddssdk..",
        "...kkdddssskk...",
        ".....kkkkkk.....",
    ],
    # A memory module: chips on a green board, contacts along the bottom.
    'RAM': [
        "................",
        "kkkkkkkkkkkkkkkk",
        "kggggggggggggggk",
        "kgkkgkkgkkgkkggk",
        "kgkkgkkgkkgkkggk",
        "kgkkgkkgkkgkkggk",
        "kggggggggggggggk",
        "kyoyoyoykyoyoyok",
        "kkkkkkkkkkkkkkkk",
        "................",
        "................",
    ],
    # A closed folder with its tab at the top left.
    'CLOSEDFOLDER': [
        "................",
        "................",
        "..kkkkk.........",
        ".kyyyyyk........",
        "kyyyyyyykkkkkk..",
        "kwwwwwwwwwwwwok.",
        "kwyyyyyyyyyyyok.",
        "kwyyyyyyyyyyyok.",
        "kwyyyyyyyyyyyok.",
        "kwyyyyyyyyyyyok.",
        "kwyyyyyyyyyyyok.",
        "kwyyyyyyyyyyyok.",
        "koooooooooooook.",
        ".kkkkkkkkkkkkkk.",
        "................",
    ],
    # A folder on the way down: its front leans open.
    'OPENFOLDER': [
        "................",
        "................",
        "..kkkkk.........",
        ".kyyyyyk........",
        "kyyyyyyykkkkkk..",
        "koooooooooooook.",
        "kooookkkkkkkkkkk",
        "koookwwwwwwwwwyk",
        "kookwyyyyyyyyyk.",
        "kokwyyyyyyyyyok.",
        "kkwyyyyyyyyyyk..",
        "kkwyyyyyyyyyok..",
        "kwyyyyyyyyyyk...",
        "kkkkkkkkkkkkk...",
        "................",
    ],
    # The current folder: open, with a sheet of paper standing in it.
    'CURRENTFOLDER': [
        "........kkkkkk..",
        "..kkkkk.kwwwwk..",
        ".kyyyyykwkkkwk..",
        "kyyyyyykwwwwwkk.",
        "kyyyyyykwkkkwkk.",
        "kooooookwwwwwkok",
        "kooookkkkkkkkkkk",
        "koookwwwwwwwwwyk",
        "kookwyyyyyyyyyk.",
        "kokwyyyyyyyyyok.",
        "kkwyyyyyyyyyyk..",
        "kkwyyyyyyyyyok..",
        "kwyyyyyyyyyyk...",
        "kkkkkkkkkkkkk...",
        "................",
    ],
}

SIZES = {
    'FLOPPY': (16, 11), 'HARD': (16, 11), 'NETWORK': (16, 11), 'CDROM': (16, 11), 'RAM': (16, 11),
    'OPENFOLDER': (16, 15), 'CURRENTFOLDER': (16, 15), 'CLOSEDFOLDER': (16, 15),
}


def bmp_bytes(rows):
    """Encodes a grid as an uncompressed 4-bit BMP (rows stored bottom up)."""
    height = len(rows)
    width = len(rows[0])
    stride = ((width * 4 + 31) // 32) * 4
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for x in range(0, width, 2):
            high = INK[row[x]]
            low = INK[row[x + 1]] if x + 1 < width else 0
            line.append(high << 4 | low)
        line.extend(b'\0' * (stride - len(line)))
        pixels.extend(line)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
    offset = 14 + 40 + len(palette)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 4, 0, len(pixels), 2835, 2835, 16, 0)
    header = struct.pack('<2sIHHI', b'BM', offset + len(pixels), 0, 0, offset)
    return header + info + palette + bytes(pixels)


def main():
    folder = pathlib.Path(__file__).resolve().parent / 'pictures'
    folder.mkdir(exist_ok=True)
    for name, rows in PICTURES.items():
        width, height = SIZES[name]
        if len(rows) != height or any(len(row) != width for row in rows):
            raise SystemExit(f'{name}: the grid is not {width} x {height}')
        if rows[-1][0] != '.':
            raise SystemExit(f'{name}: the bottom-left pixel must be background')
        (folder / f'{name}.bmp').write_bytes(bmp_bytes(rows))


if __name__ == '__main__':
    main()
