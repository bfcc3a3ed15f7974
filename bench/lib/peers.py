"""The peers' side of each benchmark case, done as faithfully as each API allows.

Usage:
  peers.py run TOOL TASK IN OUT ARGS...   one run in a fresh process (whole-process times)
  peers.py serve                          in-process timing: one JSON job a line on standard
                                          input, one JSON result a line on standard output

  TOOL: pillow | opencv
  TASK: highlight X Y XSPAN YSPAN PERCENT   (same rectangle convention as vizir:
                                             columns X..X+XSPAN, rows Y..Y+YSPAN, 0 = top)
        rescale PERCENT                      (bilinear)
        quantize                             (pillow only: the standard 8-bit palette, no dither)
        batch X Y XSPAN YSPAN PERCENT        (pillow only: IN is a file listing the inputs,
                                             OUT the output folder; a process pool as wide as
                                             the CPUs this process may run on)

A served job is {"tool", "task", "src", "dst", "args", "runs", "threads", "fresh"}. The server has
its modules imported before the first job, runs the job once untimed (the warm-up, which also
reads the input into the file cache), then `runs` times with time.perf_counter() around
exactly the read, the work and the write (for a batch: the pool's start, every file, the
pool's end). It answers {"times": [...], "warmup": s}. `threads` is given to
cv2.setNumThreads; the CPU set is the server's own (bench/run starts it under taskset). With
`fresh`, the output of the run before (or the folder's files) is removed and the removal flushed
(os.sync) before every run, outside the timed part, so that every run writes a new file.
"""

import json
import os
import shutil
import sys
import time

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


# -- Pillow ------------------------------------------------------------------


def _pillow_highlight_file(src, dst, box, table):
    from PIL import Image

    im = Image.open(src)
    region = im.crop(box)
    lut = table * 3 + (list(range(256)) if region.mode == "RGBA" else [])
    im.paste(region.point(lut), box)
    if im.mode == "RGB" and file_depth(src) == 32:
        im = im.convert("RGBA")  # Pillow reads 32-bit files as RGB; keep the depth
    im.save(dst, "BMP")


def _pillow_batch_item(item):
    src, dst, box, table = item
    _pillow_highlight_file(src, dst, box, table)


def pillow(task, args):
    """A function (src, dst) doing the task; what does not depend on the file is done here."""
    from PIL import Image

    Image.MAX_IMAGE_PIXELS = None
    if task in ("highlight", "batch"):
        x, y, xspan, yspan, percent = map(int, args)
        box = (x, y, x + xspan + 1, y + yspan + 1)
        table = scale_table(percent)
        if task == "highlight":
            return lambda src, dst: _pillow_highlight_file(src, dst, box, table)

        def batch(listing, out):
            import concurrent.futures
            import multiprocessing

            with open(listing) as f:
                files = f.read().split("\n")[:-1]
            width = len(os.sched_getaffinity(0))
            items = [(src, os.path.join(out, os.path.basename(src)), box, table) for src in files]
            # fork: the workers start with Pillow imported, as the parent has it.
            with concurrent.futures.ProcessPoolExecutor(
                    max_workers=width, mp_context=multiprocessing.get_context("fork")) as pool:
                for _ in pool.map(_pillow_batch_item, items,
                                  chunksize=max(1, len(items) // (width * 8))):
                    pass
        return batch
    if task == "rescale":
        (percent,) = map(int, args)

        def rescale(src, dst):
            im = Image.open(src)
            size = (int(np.floor(percent * im.width * 0.01)),
                    int(np.floor(percent * im.height * 0.01)))
            im.resize(size, Image.BILINEAR).save(dst, "BMP")
        return rescale
    if task == "quantize":
        palette = Image.new("P", (1, 1))
        palette.putpalette(standard_palette_rgb())
        dither = getattr(getattr(Image, "Dither", Image), "NONE")
        return lambda src, dst: Image.open(src).quantize(palette=palette, dither=dither).save(
            dst, "BMP")
    raise SystemExit(f"unknown task {task}")


# -- OpenCV ------------------------------------------------------------------


def opencv(task, args):
    import cv2

    if task == "highlight":
        x, y, xspan, yspan, percent = map(int, args)
        factor = percent / 100.0

        def highlight(src, dst):
            img = cv2.imread(src, cv2.IMREAD_UNCHANGED)
            region = img[y:y + yspan + 1, x:x + xspan + 1]
            scaled = cv2.convertScaleAbs(region, alpha=factor)
            if img.ndim == 3 and img.shape[2] == 4:
                scaled[..., 3] = region[..., 3]  # alpha is not a colour channel
            img[y:y + yspan + 1, x:x + xspan + 1] = scaled
            if img.shape[2] == 3 and file_depth(src) == 32:
                img = cv2.cvtColor(img, cv2.COLOR_BGR2BGRA)  # read without alpha; keep the depth
            cv2.imwrite(dst, img)
        return highlight
    if task == "rescale":
        (percent,) = map(int, args)

        def rescale(src, dst):
            img = cv2.imread(src, cv2.IMREAD_UNCHANGED)
            h, w = img.shape[:2]
            size = (int(np.floor(percent * w * 0.01)), int(np.floor(percent * h * 0.01)))
            cv2.imwrite(dst, cv2.resize(img, size, interpolation=cv2.INTER_LINEAR))
        return rescale
    raise SystemExit(f"unknown task {task}")


TOOLS = {"pillow": pillow, "opencv": opencv}


def empty_folder(path):
    shutil.rmtree(path, ignore_errors=True)
    os.mkdir(path)


def serve():
    import cv2  # noqa: F401  (imported before the first job, as a warm process has it)
    import PIL.Image  # noqa: F401

    for line in sys.stdin:
        job = json.loads(line)
        try:
            if job["tool"] == "opencv":
                cv2.setNumThreads(int(job.get("threads", 0)))
            work = TOOLS[job["tool"]](job["task"], job["args"])
            src, dst = job["src"], job["dst"]
            folder = job["task"] == "batch"
            times = []
            for k in range(int(job["runs"]) + 1):
                if folder:
                    empty_folder(dst)
                elif job.get("fresh") and os.path.exists(dst):
                    os.remove(dst)
                if job.get("fresh"):
                    os.sync()
                started = time.perf_counter()
                work(src, dst)
                times.append(time.perf_counter() - started)
            answer = {"times": times[1:], "warmup": times[0]}
        except Exception as error:  # reported to the harness, which marks the peer failed
            answer = {"failed": f"{type(error).__name__}: {error}"}
        print(json.dumps(answer), flush=True)


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "serve":
        serve()
    elif len(sys.argv) >= 6 and sys.argv[1] == "run":
        tool, task, src, dst = sys.argv[2:6]
        TOOLS[tool](task, sys.argv[6:])(src, dst)
    else:
        raise SystemExit(__doc__)
