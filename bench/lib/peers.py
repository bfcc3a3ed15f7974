"""The peers' side of each benchmark case, done as faithfully as each API allows.

Usage: peers.py TOOL TASK IN OUT ARGS...
  TOOL: pillow | opencv
  TASK: highlight X Y XSPAN YSPAN PERCENT   (same rectangle convention as vizir:
                                             columns X..X+XSPAN, rows Y..Y+YSPAN, 0 = top)
        rescale PERCENT                      (bilinear)
        quantize                             (pillow only: the standard 8-bit palette, no dither)
"""

import sys

import numpy as np


def scale_table(percent):
    """Channel value -> scaled value, single-precision steps as vizir computes them."""
    p = np.float32(percent)
    if percent == 100:
        factor = np.float32(1.0)
    elif percent > 100:
        factor = (p - np.float32(100.0)) * np.float32(0.01) + np.float32(1.0)
    else:
        factor = p * np.float32(0.01)
    scaled = np.arange(256, dtype=np.float32) * factor
    return np.clip(scaled, 0, 255).astype(np.uint8).tolist()


def file_depth(path):
    with open(path, "rb") as f:
        return int.from_bytes(f.read(30)[28:30], "little")


def factor_of(percent):
    return percent / 100.0


def standard_palette_rgb():
    """The 256-colour standard palette as a flat R, G, B list."""
    entries = [(32 * (k % 8), 32 * ((k // 8) % 8), 64 * (k // 64)) for k in range(256)]
    fixed = {
        0: (0, 0, 0), 1: (128, 0, 0), 2: (0, 128, 0), 3: (128, 128, 0), 4: (0, 0, 128),
        5: (128, 0, 128), 6: (0, 128, 128), 7: (192, 192, 192), 8: (192, 220, 192),
        9: (166, 202, 240), 246: (255, 251, 240), 247: (160, 160, 164), 248: (128, 128, 128),
        249: (255, 0, 0), 250: (0, 255, 0), 251: (255, 255, 0), 252: (0, 0, 255),
        253: (255, 0, 255), 254: (0, 255, 255), 255: (255, 255, 255),
    }
    entries = [fixed.get(k, rgb) for k, rgb in enumerate(entries)]
    return [c for rgb in entries for c in rgb]


def pillow(task, src, dst, args):
    from PIL import Image

    Image.MAX_IMAGE_PIXELS = None
    im = Image.open(src)
    if task == "highlight":
        x, y, xspan, yspan, percent = map(int, args)
        box = (x, y, x + xspan + 1, y + yspan + 1)
        table = scale_table(percent)
        region = im.crop(box)
        lut = table * 3 + (list(range(256)) if region.mode == "RGBA" else [])
        im.paste(region.point(lut), box)
        if file_depth(src) == 32 and im.mode == "RGB":
            im = im.convert("RGBA")  # Pillow reads 32-bit files as RGB; keep the depth
        im.save(dst, "BMP")
    elif task == "rescale":
        (percent,) = map(int, args)
        size = (int(np.floor(percent * im.width * 0.01)), int(np.floor(percent * im.height * 0.01)))
        im.resize(size, Image.BILINEAR).save(dst, "BMP")
    elif task == "quantize":
        palette = Image.new("P", (1, 1))
        palette.putpalette(standard_palette_rgb())
        dither = getattr(getattr(Image, "Dither", Image), "NONE")
        im.quantize(palette=palette, dither=dither).save(dst, "BMP")
    else:
        raise SystemExit(f"unknown task {task}")


def opencv(task, src, dst, args):
    import cv2

    img = cv2.imread(src, cv2.IMREAD_UNCHANGED)
    if task == "highlight":
        x, y, xspan, yspan, percent = map(int, args)
        region = img[y:y + yspan + 1, x:x + xspan + 1]
        scaled = cv2.convertScaleAbs(region, alpha=factor_of(percent))
        if img.ndim == 3 and img.shape[2] == 4:
            scaled[..., 3] = region[..., 3]  # alpha is not a colour channel
        img[y:y + yspan + 1, x:x + xspan + 1] = scaled
        if file_depth(src) == 32 and img.shape[2] == 3:
            img = cv2.cvtColor(img, cv2.COLOR_BGR2BGRA)  # read without alpha; keep the depth
        cv2.imwrite(dst, img)
    elif task == "rescale":
        (percent,) = map(int, args)
        h, w = img.shape[:2]
        size = (int(np.floor(percent * w * 0.01)), int(np.floor(percent * h * 0.01)))
        cv2.imwrite(dst, cv2.resize(img, size, interpolation=cv2.INTER_LINEAR))
    else:
        raise SystemExit(f"unknown task {task}")


if __name__ == "__main__":
    if len(sys.argv) < 5:
        raise SystemExit(__doc__)
    tool, task, src, dst = sys.argv[1:5]
    {"pillow": pillow, "opencv": opencv}[tool](task, src, dst, sys.argv[5:])
