#!/usr/bin/python3
"""Draws the main window's artwork and checks every file it writes.

Writes, into the folder beside itself:
    button-normal.bmp, button-pressed.bmp  the picture button's two looks
    logo.jpg                               the author's monogram tile
    mainicon.ico, mainicon.png             the program icon

The button looks are drawn transparent-aware: the window leaves every pixel
of the bottom-left pixel's colour (pure white) undrawn, so white appears only
where the window colour is meant to show through and every other colour is
kept at 254 or below.

Run it from anywhere (needs python3-pil, python3-numpy, fonts-urw-base35):
    /usr/bin/python3 resources/window/make_window_pictures.py
"""

import io
import pathlib
import struct

import numpy as np
from PIL import Image, ImageDraw, ImageFont

HERE = pathlib.Path(__file__).resolve().parent
FONT_DIR = pathlib.Path('/usr/share/fonts/opentype/urw-base35')

# ---------------------------------------------------------------------------
# Small drawing helpers shared by the pictures.


def smoothstep(edge0, edge1, x):
    t = np.clip((x - edge0) / (edge1 - edge0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def render_text_coverage(text, font_file, box_w, box_h, embolden=0):
    """Returns the coverage (0..1) of `text` fitted exactly into box_w x box_h.

    The text is drawn large and its ink box is averaged down onto the target
    grid, so the glyphs fill the box edge to edge whatever the font's metrics.
    """
    size = 40 * box_h
    font = ImageFont.truetype(str(font_file), size)
    canvas = Image.new('L', (size * (len(text) + 2), size * 3))
    ImageDraw.Draw(canvas).text((size, size), text, font=font, fill=255,
                                stroke_width=embolden, stroke_fill=255)
    ink = canvas.crop(canvas.getbbox())
    return np.asarray(ink.resize((box_w, box_h), Image.BOX), dtype=np.float64) / 255.0


def blur(array, radius):
    """Separable Gaussian blur of a float array; the edges repeat outwards."""
    reach = int(np.ceil(3 * radius))
    taps = np.exp(-0.5 * (np.arange(-reach, reach + 1) / radius) ** 2)
    taps /= taps.sum()
    padded = np.pad(array, reach, mode='edge')
    rows = np.apply_along_axis(np.convolve, 1, padded, taps, mode='valid')
    return np.apply_along_axis(np.convolve, 0, rows, taps, mode='valid')


def shift(array, dx, dy):
    """Moves a 2-D array by whole pixels, filling with zeros."""
    out = np.zeros_like(array)
    h, w = array.shape
    out[max(dy, 0):h + min(dy, 0), max(dx, 0):w + min(dx, 0)] = \
        array[max(-dy, 0):h - max(dy, 0), max(-dx, 0):w - max(dx, 0)]
    return out


# ---------------------------------------------------------------------------
# The picture button.

BUTTON_W, BUTTON_H = 120, 29
CORNER_RADIUS = 4.0
WORD = 'Переименовать'
WORD_BOX = (15, 8, 112, 22)         # left, top, right, bottom (exclusive)
WORD_FONT = FONT_DIR / 'P052-BoldItalic.otf'
STROKE = (91, 91, 92)
EMBOLDEN = 6
OUTLINE = 112.0
WHITE = (255, 255, 255)
# The normal look's glint: the two pixels where the window colour shows
# through the highlight.
GLINT = ((112, 3), (113, 3))


def rounded_rect_depth():
    """Signed depth of each pixel centre inside the rounded button outline.

    Positive inside, in pixels from the nearest edge; negative outside.
    """
    ys, xs = np.mgrid[0:BUTTON_H, 0:BUTTON_W] + 0.5
    r = CORNER_RADIUS
    # Distance from the inner rectangle whose rounding makes the outline.
    qx = np.abs(xs - BUTTON_W / 2) - (BUTTON_W / 2 - r)
    qy = np.abs(ys - BUTTON_H / 2) - (BUTTON_H / 2 - r)
    outside = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0))
    inside = np.minimum(np.maximum(qx, qy), 0)
    return -(outside + inside - r)


def bevel_light(depth, light_x, light_y, width):
    """Light on a face that rises over `width` px from its edge.

    light_x and light_y give the light's direction in picture coordinates
    (y down). The rise is steepest at the edge and flattens inwards, so the
    result is 0 on the flat top, up to 1 on slopes facing the light and down
    to -1 on slopes facing away.
    """
    t = np.clip(depth / width, 0.0, 1.0)
    height = 1.0 - (1.0 - t) ** 2
    gy, gx = np.gradient(height)
    # A slope whose height rises towards +x faces -x.
    facing = -(gx * light_x + gy * light_y) / np.hypot(light_x, light_y)
    return facing * width / 2.0


def draw_button(pressed):
    depth = rounded_rect_depth()
    inside = depth > 0
    ys = np.mgrid[0:BUTTON_H, 0:BUTTON_W][0] + 0.5

    if pressed:
        # Pushed in: a darker face, lit from below left, so the top and
        # right slopes fall into shade.
        face = 190.0 - 8.0 * (ys / BUTTON_H)
        light = bevel_light(depth, -1.0, 1.0, 5.0)
        face += np.where(light > 0, 45.0, 90.0) * light
    else:
        # Raised: light greys, lit from above right, the lower and left
        # slopes shaded down to mid grey.
        face = 234.0 - 12.0 * (ys / BUTTON_H)
        light = bevel_light(depth, 1.0, -1.0, 5.0)
        face += np.where(light > 0, 40.0, 120.0) * light
    face = np.clip(face, 0.0, 254.0)

    # The outline: one crisp pixel along the straight edges, blended in
    # the rounded corners.
    frame = np.clip(1.5 - depth, 0.0, 1.0)
    grey = face * (1.0 - frame) + OUTLINE * frame

    coverage = np.zeros((BUTTON_H, BUTTON_W))
    left, top, right, bottom = WORD_BOX
    coverage[top:bottom, left:right] = render_text_coverage(
        WORD, WORD_FONT, right - left, bottom - top, embolden=EMBOLDEN)

    if pressed:
        halo = np.clip(blur(coverage, 1.6) * 2.2, 0.0, 1.0)
        grey = grey - 42.0 * halo

    grey = grey * (1.0 - coverage) + STROKE[0] * coverage
    grey = np.clip(np.rint(grey), 0, 254).astype(np.uint8)

    rgb = np.repeat(grey[:, :, None], 3, axis=2)
    solid = coverage >= 0.995
    rgb[solid] = STROKE
    rgb[~inside] = WHITE
    if not pressed:
        for x, y in GLINT:
            rgb[y, x] = WHITE
    return rgb, coverage, inside


def bmp_bytes(rgb):
    """A Windows BMP: 40-byte info header, 24 bpp, uncompressed, bottom-up."""
    h, w, _ = rgb.shape
    stride = (w * 3 + 3) & ~3
    rows = bytearray()
    for y in range(h - 1, -1, -1):
        row = rgb[y, :, ::-1].tobytes()
        rows += row + b'\0' * (stride - len(row))
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(rows), 3780, 3780, 0, 0)
    header = struct.pack('<2sIHHI', b'BM', 14 + len(info) + len(rows), 0, 0, 14 + len(info))
    return header + info + bytes(rows)


def check_bmp(data, rgb, coverage, inside, pressed, name):
    """Parses a written look back and checks its format and its colours."""
    magic, size, _, _, offset = struct.unpack_from('<2sIHHI', data, 0)
    (hsize, w, h, planes, bpp, compression, image_size,
     _, _, used, _) = struct.unpack_from('<IiiHHIIiiII', data, 14)
    assert magic == b'BM' and size == len(data) and offset == 54, name
    assert hsize == 40 and (w, h) == (BUTTON_W, BUTTON_H) and planes == 1, name
    assert bpp == 24 and compression == 0 and used == 0, name
    assert image_size == ((w * 3 + 3) & ~3) * h, name
    decoded = np.asarray(Image.open(io.BytesIO(data)).convert('RGB'))
    assert np.array_equal(decoded, rgb), name + ': decodes differently'

    r, g, b = (rgb[:, :, i].astype(int) for i in range(3))
    stroke = (r == STROKE[0]) & (g == STROKE[1]) & (b == STROKE[2])
    assert np.all((r == g) & ((g == b) | stroke)), name + ': a pixel is not grey'
    white = (r == 255) & (g == 255) & (b == 255)
    allowed = ~inside
    if not pressed:
        for x, y in GLINT:
            allowed[y, x] = True
    assert np.array_equal(white, allowed), name + ': white outside the corners'
    assert white[-1, 0], name + ': bottom-left pixel is not white'
    ys, xs = np.nonzero(coverage >= 0.1)
    sy, sx = np.nonzero(stroke)
    print(f'{name}: {w} x {h}, 24 bpp, bottom-up, {len(data)} bytes; '
          f'glyphs span columns {xs.min()}-{xs.max()}, rows {ys.min()}-{ys.max()} '
          f'(solid strokes {sx.min()}-{sx.max()}, {sy.min()}-{sy.max()}); '
          f'{stroke.sum()} stroke pixels, {white.sum()} white, '
          f'face mean {rgb[inside].mean():.1f}')
    assert abs(xs.min() - 15) <= 1 and abs(xs.max() - 111) <= 1, name
    assert abs(ys.min() - 8) <= 1 and abs(ys.max() - 21) <= 1, name


def make_buttons():
    for name, pressed in (('button-normal.bmp', False), ('button-pressed.bmp', True)):
        rgb, coverage, inside = draw_button(pressed)
        data = bmp_bytes(rgb)
        (HERE / name).write_bytes(data)
        check_bmp((HERE / name).read_bytes(), rgb, coverage, inside, pressed, name)


# ---------------------------------------------------------------------------
# The logo: the author's monogram on a bevelled tile.

LOGO_W, LOGO_H = 87, 90
LOGO_SCALE = 8                       # the letters are drawn this much larger
MONOGRAM_FONT = FONT_DIR / 'C059-BdIta.otf'
TILE = 242.0
TILE_FRAME = 70.0
INK_BLACK = np.array([12.0, 12.0, 14.0])
RED_CORE = np.array([246.0, 59.0, 42.0])
RED_EDGE = np.array([178.0, 30.0, 22.0])
# The initials' ink heights in logo pixels, and where the red one starts
# relative to the black one, as fractions of the black one's ink box.
SURNAME_INITIAL = ('Л', 44)
NAME_INITIAL = ('З', 46)
NAME_OFFSET = (0.50, 0.45)


def letter_ink(letter, ink_height):
    """One capital drawn LOGO_SCALE times larger, cropped to its ink."""
    big = ink_height * LOGO_SCALE
    font = ImageFont.truetype(str(MONOGRAM_FONT), big * 2)
    canvas = Image.new('L', (big * 4, big * 4))
    ImageDraw.Draw(canvas).text((big, big), letter, font=font, fill=255)
    ink = canvas.crop(canvas.getbbox())
    return ink.resize((round(ink.width * big / ink.height), big), Image.LANCZOS)


def monogram_masks():
    """Coverage (0..1) of the black and the red initial, centred together."""
    black = letter_ink(*SURNAME_INITIAL)
    red = letter_ink(*NAME_INITIAL)
    red_at = (round(black.width * NAME_OFFSET[0]), round(black.height * NAME_OFFSET[1]))
    union_w = max(black.width, red_at[0] + red.width)
    union_h = max(black.height, red_at[1] + red.height)
    # Whole logo pixels keep both letters on the same pixel grid.
    left = (LOGO_W * LOGO_SCALE - union_w) // (2 * LOGO_SCALE) * LOGO_SCALE
    top = (LOGO_H * LOGO_SCALE - union_h) // (2 * LOGO_SCALE) * LOGO_SCALE
    masks = []
    for ink, (x, y) in ((black, (0, 0)), (red, red_at)):
        full = Image.new('L', (LOGO_W * LOGO_SCALE, LOGO_H * LOGO_SCALE))
        full.paste(ink, (left + x, top + y))
        small = full.resize((LOGO_W, LOGO_H), Image.BOX)
        masks.append(np.asarray(small, dtype=np.float64) / 255.0)
    return masks


def draw_logo():
    ys, xs = np.mgrid[0:LOGO_H, 0:LOGO_W] + 0.5
    # Depth from the tile's edge, and a soft bevel lit from the top left.
    depth = np.minimum(np.minimum(xs, LOGO_W - xs), np.minimum(ys, LOGO_H - ys))
    fade = 1.0 - smoothstep(1.0, 7.0, depth)
    lit = np.where(np.minimum(xs, ys) < np.minimum(LOGO_W - xs, LOGO_H - ys), 1.0, -1.0)
    grey = TILE + fade * np.where(lit > 0, 10.0, -34.0)
    grey[depth < 1.0] = TILE_FRAME
    rgb = np.repeat(grey[:, :, None], 3, axis=2)

    black, red = monogram_masks()

    # Both letters cast one soft shadow down and to the right.
    shadow = blur(shift(np.maximum(black, red), 2, 2), 1.4)
    rgb *= (1.0 - 0.38 * np.clip(shadow, 0.0, 1.0))[:, :, None]

    rgb = rgb * (1.0 - black[:, :, None]) + INK_BLACK * black[:, :, None]

    # A thin gap of tile colour round the red letter keeps the overlap legible.
    gap = np.clip(blur(red, 0.9) * 3.0, 0.0, 1.0) * black
    rgb = rgb * (1.0 - gap[:, :, None]) + TILE * gap[:, :, None]

    # The red is brightest in the middle of its strokes and darker at their rims.
    core = np.clip((blur(red, 1.0) - 0.35) / 0.5, 0.0, 1.0)[:, :, None]
    red_ink = RED_EDGE * (1.0 - core) + RED_CORE * core
    rgb = rgb * (1.0 - red[:, :, None]) + red_ink * red[:, :, None]
    return np.clip(np.rint(rgb), 0, 255).astype(np.uint8)


def jpeg_bytes(rgb):
    """A progressive 4:2:0 JFIF 1.02 file at 72 dpi."""
    out = io.BytesIO()
    Image.fromarray(rgb).save(out, 'JPEG', quality=95, progressive=True, optimize=True,
                              subsampling=2, dpi=(72, 72))
    data = bytearray(out.getvalue())
    # libjpeg labels its files JFIF 1.01; what it writes is equally valid 1.02,
    # which only adds optional extension segments, so the label is raised.
    assert data[2:4] == b'\xff\xe0' and data[6:11] == b'JFIF\0', 'no leading JFIF segment'
    data[11:13] = bytes((1, 2))
    return bytes(data)


def jpeg_segments(data):
    """The marker segments of a JPEG file up to its first scan."""
    assert data[:2] == b'\xff\xd8', 'no start-of-image marker'
    pos, segments = 2, {}
    while True:
        assert data[pos] == 0xFF, f'no marker at offset {pos}'
        marker = data[pos + 1]
        (length,) = struct.unpack_from('>H', data, pos + 2)
        segments.setdefault(marker, data[pos + 4:pos + 2 + length])
        pos += 2 + length
        if marker == 0xDA:
            return segments


def check_logo(data, expected, red):
    segments = jpeg_segments(data)
    app0 = segments[0xE0]
    ident, major, minor, unit, xdpi, ydpi = struct.unpack_from('>5sBBBHH', app0)
    assert ident == b'JFIF\0' and (major, minor) == (1, 2), 'JFIF version'
    assert (unit, xdpi, ydpi) == (1, 72, 72), 'density'
    assert 0xC2 in segments and 0xC0 not in segments, 'not progressive'
    precision, h, w, count = struct.unpack_from('>BHHB', segments[0xC2])
    assert precision == 8 and (w, h) == (LOGO_W, LOGO_H) and count == 3, 'frame header'
    sampling = [segments[0xC2][6 + 3 * i:9 + 3 * i] for i in range(3)]
    factors = [(c[0], c[1] >> 4, c[1] & 15) for c in sampling]
    assert factors == [(1, 2, 2), (2, 1, 1), (3, 1, 1)], 'not 4:2:0 YCbCr'

    decoded = np.asarray(Image.open(io.BytesIO(data)).convert('RGB')).astype(int)
    error = np.abs(decoded - expected.astype(int)).mean()
    core = np.unravel_index(np.argmax(blur(red, 1.0)), red.shape)
    print(f'logo.jpg: {w} x {h}, JFIF {major}.{minor:02d}, SOF2 progressive, '
          f'{precision} bits, components (id, h, v) {factors}, '
          f'density unit {unit} {xdpi} x {ydpi}, {len(data)} bytes; '
          f'tile {tuple(decoded[LOGO_H - 12, 10])}, frame {tuple(decoded[LOGO_H // 2, 0])}, '
          f'red core {tuple(decoded[core])}, mean error {error:.2f}')
    assert error < 4.0, 'the JPEG strays too far from the drawing'


def make_logo():
    rgb = draw_logo()
    data = jpeg_bytes(rgb)
    (HERE / 'logo.jpg').write_bytes(data)
    check_logo((HERE / 'logo.jpg').read_bytes(), rgb, monogram_masks()[1])


# ---------------------------------------------------------------------------
# The program icon: two arrows on a raised dark-cyan square, in 16 colours.

ICON_SIZE = 32
# The standard 16-colour palette, in its usual order.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_CYAN, LIGHT_CYAN, BRIGHT_WHITE = 0, 6, 14, 15
# The upper arrow, in pixel-edge coordinates: tail, tip, half widths of the
# shaft and of the head, length of the head. A slope of 1 in 3 keeps the
# shaft's steps even. The lower arrow is the same turned half round.
ARROW = ((4.0, 4.5), (28.0, 12.5), 1.9, 5.5, 9.0)


def arrow_polygon(tail, tip, shaft, head, head_length):
    tail, tip = np.array(tail), np.array(tip)
    along = (tip - tail) / np.linalg.norm(tip - tail)
    across = np.array([-along[1], along[0]])
    base = tip - along * head_length
    return [tail + across * shaft, base + across * shaft, base + across * head, tip,
            base - across * head, base - across * shaft, tail - across * shaft]


def inside_polygon(polygon, xs, ys):
    """Even-odd test of every (xs, ys) point against the polygon."""
    result = np.zeros(xs.shape, dtype=bool)
    for (x1, y1), (x2, y2) in zip(polygon, polygon[1:] + polygon[:1]):
        if y1 == y2:
            continue
        crosses = (y1 > ys) != (y2 > ys)
        result ^= crosses & (xs < x1 + (x2 - x1) * (ys - y1) / (y2 - y1))
    return result


def draw_icon():
    """The icon as palette indices, and each arrow's pixels with its outline."""
    indices = np.full((ICON_SIZE, ICON_SIZE), DARK_CYAN, dtype=np.uint8)
    ys, xs = np.mgrid[0:ICON_SIZE, 0:ICON_SIZE] + 0.5
    (tail, tip, shaft, head, head_length) = ARROW
    turned = tuple(ICON_SIZE - np.array(tail)), tuple(ICON_SIZE - np.array(tip))
    arrows = []
    for start, end in ((tail, tip), turned):
        body = inside_polygon(arrow_polygon(start, end, shaft, head, head_length), xs, ys)
        padded = np.pad(body, 1)
        near = np.zeros_like(body)
        for dy in (-1, 0, 1):
            for dx in (-1, 0, 1):
                near |= padded[1 + dy:1 + dy + ICON_SIZE, 1 + dx:1 + dx + ICON_SIZE]
        indices[near & ~body] = BLACK
        indices[body] = LIGHT_CYAN
        arrows.append(near)
    # Raised edges: light from the top right.
    indices[0, :] = BRIGHT_WHITE
    indices[:, -1] = BRIGHT_WHITE
    indices[:, 0] = BLACK
    indices[-1, :] = BLACK
    return indices, arrows


def ico_bytes(indices):
    """An ICO with one 4 bpp image: the XOR bitmap, then an all-opaque AND mask."""
    size = ICON_SIZE
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
    xor = bytearray()
    for y in range(size - 1, -1, -1):
        row = indices[y]
        xor += bytes((row[x] << 4) | row[x + 1] for x in range(0, size, 2))
    and_stride = ((size + 31) // 32) * 4
    mask = bytes(and_stride * size)
    info = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 4, 0,
                       len(xor) + len(mask), 0, 0, 16, 0)
    image = info + palette + bytes(xor) + mask
    directory = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', size, size, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def check_icon(data, indices, arrows):
    reserved, kind, count = struct.unpack_from('<HHH', data, 0)
    w, h, colours, _, planes, bpp, length, offset = struct.unpack_from('<BBBBHHII', data, 6)
    assert (reserved, kind, count) == (0, 1, 1), 'icon directory'
    assert (w, h, colours, planes, bpp) == (32, 32, 16, 1, 4), 'icon entry'
    assert offset == 22 and offset + length == len(data), 'icon image place'
    hsize, bw, bh, _, bbpp, compression = struct.unpack_from('<IiiHHI', data, offset)
    assert (hsize, bw, bh, bbpp, compression) == (40, 32, 64, 4, 0), 'icon bitmap header'
    decoded = np.asarray(Image.open(io.BytesIO(data)).convert('RGBA'))
    expected = np.array(PALETTE, dtype=np.uint8)[indices]
    assert np.array_equal(decoded[:, :, :3], expected), 'icon decodes differently'
    assert np.all(decoded[:, :, 3] == 255), 'icon has transparent pixels'
    upper_rows, lower_rows = np.nonzero(arrows[0])[0], np.nonzero(arrows[1])[0]
    print(f'mainicon.ico: {w} x {h}, {colours} colours, {bpp} bpp, {len(data)} bytes; '
          f'upper arrow rows {upper_rows.min()}-{upper_rows.max()}, '
          f'lower arrow rows {lower_rows.min()}-{lower_rows.max()}')
    assert upper_rows.max() < ICON_SIZE // 2 <= lower_rows.min(), 'arrows leave their halves'


def make_icon():
    indices, arrows = draw_icon()
    data = ico_bytes(indices)
    (HERE / 'mainicon.ico').write_bytes(data)
    check_icon((HERE / 'mainicon.ico').read_bytes(), indices, arrows)
    rgb = np.array(PALETTE, dtype=np.uint8)[indices]
    Image.fromarray(rgb).convert('RGBA').save(HERE / 'mainicon.png', optimize=True)


def main():
    make_buttons()
    make_logo()
    make_icon()


if __name__ == '__main__':
    main()
