"""Writes the benchmark's input bitmaps: deterministic, photo-like content.

The scene is the same at every size (coordinates are normalised), made of
smooth colour gradients, a few low-frequency waves, a mid-frequency texture and
per-pixel noise, so that no codec or matcher gets flat runs of equal colours.
Rows are generated and written in bands, bottom band first, so memory stays
bounded by one band whatever the size.

Usage: make_inputs.py OUT.bmp WIDTH HEIGHT DEPTH   (DEPTH: 8, 16, 24 or 32)
"""

import struct
import sys

import numpy as np

BAND_ROWS = 256
SEED = 20240605


def scene(width, height, row0, row1):
    """Float32 red, green, blue planes of rows row0..row1-1 (row 0 is the top)."""
    ys = np.arange(row0, row1, dtype=np.float32)[:, None]
    xs = np.arange(width, dtype=np.float32)[None, :]
    u = xs / np.float32(width)
    v = ys / np.float32(height)
    two_pi = np.float32(2.0 * np.pi)
    # Texture with a period of a few dozen pixels, independent of the size.
    texture = np.sin(xs * np.float32(0.11)) * np.sin(ys * np.float32(0.07) + u * 3)
    rng = np.random.default_rng([SEED, width, height, row0])
    noise = rng.normal(0.0, 1.0, size=(3, row1 - row0, width)).astype(np.float32)
    red = (110 + 70 * np.sin(two_pi * (1.3 * u + 0.4 * v)) + 40 * np.cos(two_pi * 2.7 * u * v)
           + 14 * texture + 9 * noise[0])
    green = (120 + 80 * np.cos(two_pi * (0.7 * u - 1.1 * v)) + 25 * np.sin(two_pi * 4.0 * v)
             + 10 * texture + 9 * noise[1])
    blue = (150 * (1 - v) + 60 * u + 35 * np.sin(two_pi * (3.0 * u + 0.5)) - 12 * texture
            + 9 * noise[2])
    return red, green, blue


def to_byte(plane):
    return np.clip(plane, 0, 255).astype(np.uint8)


def index_palette():
    """256 distinct colours along a warm-to-cool ramp, like a false-colour photo."""
    t = np.arange(256, dtype=np.float64) / 255.0
    red = 255 * np.clip(1.6 * t - 0.3, 0, 1) ** 0.8
    green = 255 * np.sin(np.pi * t) ** 1.5
    blue = 255 * np.clip(1.0 - 1.4 * t, 0, 1) ** 0.7 + 40 * t
    table = np.zeros((256, 4), dtype=np.uint8)
    table[:, 0] = np.clip(blue, 0, 255).astype(np.uint8)
    table[:, 1] = np.clip(green, 0, 255).astype(np.uint8)
    table[:, 2] = np.clip(red, 0, 255).astype(np.uint8)
    # The index in the low bits of the three channels (at most 7 levels off):
    # no two entries share a colour.
    index = np.arange(256, dtype=np.uint8)
    table[:, 0] = (table[:, 0] & ~np.uint8(3)) | (index & 3)
    table[:, 1] = (table[:, 1] & ~np.uint8(7)) | ((index >> 2) & 7)
    table[:, 2] = (table[:, 2] & ~np.uint8(7)) | (index >> 5)
    return table


def encode_band(width, height, row0, row1, depth):
    red, green, blue = scene(width, height, row0, row1)
    rows = row1 - row0
    if depth == 24 or depth == 32:
        channels = 3 if depth == 24 else 4
        band = np.empty((rows, width, channels), dtype=np.uint8)
        band[..., 0] = to_byte(blue)
        band[..., 1] = to_byte(green)
        band[..., 2] = to_byte(red)
        if depth == 32:
            band[..., 3] = to_byte(128 + 100 * np.sin(np.float32(0.013) * (red + blue)))
        raw = band.reshape(rows, width * channels)
    elif depth == 16:
        r, g, b = (to_byte(p).astype(np.uint16) for p in (red, green, blue))
        words = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)
        raw = words.astype("<u2").view(np.uint8).reshape(rows, width * 2)
    elif depth == 8:
        luma = 0.35 * red + 0.45 * green + 0.2 * blue
        raw = to_byte(luma)
    else:
        raise SystemExit(f"unsupported depth {depth}")
    stride = (raw.shape[1] + 3) & ~3
    if stride != raw.shape[1]:
        raw = np.pad(raw, ((0, 0), (0, stride - raw.shape[1])))
    return np.ascontiguousarray(raw[::-1])  # bottom row of the band first


def write(path, width, height, depth):
    row_bytes = ((width * depth + 7) // 8 + 3) & ~3
    if depth == 8:
        table = index_palette().tobytes()
    elif depth == 16:
        table = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
    else:
        table = b""
    offset = 54 + len(table)
    image_bytes = row_bytes * height
    compression = 3 if depth == 16 else 0
    with open(path, "wb", buffering=1 << 22) as out:
        out.write(struct.pack("<2sIHHI", b"BM", offset + image_bytes, 0, 0, offset))
        out.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, depth, compression,
                              image_bytes, 3780, 3780, 0, 0))
        out.write(table)
        top = height
        while top > 0:
            row0 = max(0, top - BAND_ROWS)
            out.write(encode_band(width, height, row0, top, depth).tobytes())
            top = row0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    write(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
