#!/usr/bin/python3
"""vizir against Pillow and OpenCV inside one Python process.

    bench/python/run.py [--quick] [--repeat N] [--keep]

Every tool is called in-process and timed after a warm-up run, so no interpreter or module
start-up is counted for anyone. The peers do the work as bench/lib/peers.py does it for
bench/run. Cases:

  highlight   open + highlight (150 %) of a rectangle + save, an 8192 x 8192 24-bit file
  rescale     open + bilinear rescale by 150 % + save, 4096 x 4096
  convert     open + conversion to 8 bits (standard palette, no dithering) + save, 4096 x 4096
  small files open + highlight + save over 1,000 files of 64 x 64, once into a folder where
              the outputs exist (every save replaces a file) and once into an empty folder
              (every save makes a new file); beside them, for scale, the file system's own
              part: the same files written with os.open/os.write/os.close and no image work
  pixels      Image.pixels against Image.to_rgb() (the view must not copy)

Prints a Markdown table with the best time of each tool and vizir's ratio to the fastest
peer. Exit status 0 when the bars hold (highlight and small files at least 3 x faster than
the fastest peer; the view at the grid's address), 3 when one is missed. Run with Debian's
python3 and the vizir package importable (pip install . or PYTHONPATH=build/release/python).
"""

import argparse
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))
import peers  # noqa: E402  (the peers' side of bench/run)

import vizir  # noqa: E402

try:
    import PIL  # noqa: F401
    import cv2
except ImportError as error:
    raise SystemExit(f"bench/python/run.py: {error}; install python3-pil and python3-opencv")

cv2.setNumThreads(0)  # OpenCV's default thread pool; 0 lets it pick, as users get it


def best_of(repeat, work, prepare=None):
    """The shortest of `repeat` timed runs after one untimed warm-up."""
    times = []
    for attempt in range(repeat + 1):
        state = prepare() if prepare else None
        start = time.perf_counter()
        work(state)
        elapsed = time.perf_counter() - start
        if attempt:
            times.append(elapsed)
    return min(times)


def make_inputs(folder, quick):
    big = 2048 if quick else 8192
    medium = 1024 if quick else 4096
    count = 200 if quick else 1000
    rng = np.random.default_rng(1)
    inputs = {}
    for name, side in (("big", big), ("medium", medium)):
        # Smooth content with noise: neither flat nor pure noise.
        ramp = np.linspace(0, 255, side, dtype=np.float32)
        base = (ramp[None, :, None] * 0.5 + ramp[:, None, None] * 0.3).astype(np.uint8)
        noise = rng.integers(0, 48, (side, side, 3), dtype=np.uint8)
        path = folder / f"{name}.bmp"
        vizir.from_array(base + noise).save(path)
        inputs[name] = (path, side)
    small_dir = folder / "small"
    small_dir.mkdir()
    smalls = []
    for i in range(count):
        path = small_dir / f"{i:04d}.bmp"
        vizir.from_array(rng.integers(0, 256, (64, 64, 3), dtype=np.uint8)).save(path)
        smalls.append(path)
    inputs["small"] = smalls
    return inputs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="2048 / 1024 pixels, 200 files")
    parser.add_argument("--repeat", type=int, default=5, help="timed runs per case (best kept)")
    parser.add_argument("--keep", action="store_true", help="keep the generated files")
    options = parser.parse_args()

    folder = Path(tempfile.mkdtemp(prefix="vizir-pybench-"))
    try:
        inputs = make_inputs(folder, options.quick)
        rows, bars_met = run_cases(inputs, folder, options.repeat)
    finally:
        if options.keep:
            print(f"inputs kept in {folder}", file=sys.stderr)
        else:
            shutil.rmtree(folder)
    print_table(rows, options)
    return 0 if bars_met else 3


def run_cases(inputs, folder, repeat):
    out = folder / "out"
    out.mkdir()
    big, big_side = inputs["big"]
    medium, medium_side = inputs["medium"]
    x, y = big_side // 8, big_side // 8
    span = big_side // 2
    rows = []
    bars_met = True

    def highlight_vizir(_):
        vizir.highlight(big, out / "v.bmp", x=x, y=y, x_span=span, y_span=span, percent=150)

    # Each peer's function is made once, outside the clock, as bench/run's warm peer does.
    def highlight_peer(tool):
        work = getattr(peers, tool)("highlight", [x, y, span, span, 150])
        return lambda _: work(str(big), str(out / f"{tool}.bmp"))

    def rescale_vizir(_):
        img = vizir.open(medium)
        img.rescale("P", 150)
        img.save(out / "v.bmp")

    def rescale_peer(tool):
        work = getattr(peers, tool)("rescale", [150])
        return lambda _: work(str(medium), str(out / f"{tool}.bmp"))

    def convert_vizir(_):
        img = vizir.open(medium)
        img.convert(8)
        img.save(out / "v.bmp")

    quantize = peers.pillow("quantize", [])

    def convert_pillow(_):
        quantize(str(medium), str(out / "pillow.bmp"))

    smalls = inputs["small"]
    small_out = [out / f"s{i:04d}.bmp" for i in range(len(smalls))]
    small_bytes = smalls[0].read_bytes()

    def settle():
        # Untimed: earlier runs' writes reach the disk now, not during the next timed run.
        os.sync()

    def empty_outputs():
        for target in small_out:
            target.unlink(missing_ok=True)
        settle()

    def small_plain_writes(_):
        for target in small_out:
            fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.write(fd, small_bytes)
            os.close(fd)

    def small_vizir(_):
        for source, target in zip(smalls, small_out):
            vizir.highlight(source, target, x=8, y=8, x_span=31, y_span=31, percent=150)

    def small_peer(tool):
        work = getattr(peers, tool)("highlight", [8, 8, 31, 31, 150])

        def run(_):
            for source, target in zip(smalls, small_out):
                work(str(source), str(target))

        return run

    cases = [
        (f"open + highlight + save, {big_side} × {big_side} 24-bit", True, highlight_vizir,
         {"Pillow": highlight_peer("pillow"), "OpenCV": highlight_peer("opencv")}),
        (f"open + rescale 150 % + save, {medium_side} × {medium_side}", False, rescale_vizir,
         {"Pillow": rescale_peer("pillow"), "OpenCV": rescale_peer("opencv")}),
        (f"open + convert to 8 bits + save, {medium_side} × {medium_side}", False, convert_vizir,
         {"Pillow": convert_pillow}),
        (f"loop over {len(smalls)} files of 64 × 64: open + highlight + save, replacing the "
         "outputs", True, small_vizir,
         {"Pillow": small_peer("pillow"), "OpenCV": small_peer("opencv")}, settle),
        ("the same loop into an empty folder (new outputs)", True, small_vizir,
         {"Pillow": small_peer("pillow"), "OpenCV": small_peer("opencv")}, empty_outputs),
    ]
    for name, bar, ours, theirs, *prepare in cases:
        prepare = prepare[0] if prepare else None
        mine = best_of(repeat, ours, prepare)
        peer_times = {tool: best_of(repeat, work, prepare) for tool, work in theirs.items()}
        fastest = min(peer_times.values())
        ratio = fastest / mine
        verdict = ("met" if ratio >= 3 else "missed") if bar else "reported"
        bars_met &= verdict != "missed"
        rows.append((name, mine, peer_times.get("Pillow"), peer_times.get("OpenCV"), ratio,
                     "≥ 3 × " + verdict if bar else verdict))

    # The file system's share of the small-file loops: the same bytes written plainly.
    for label, prepare in (("replacing", settle), ("new", empty_outputs)):
        plain = best_of(repeat, small_plain_writes, prepare)
        rows.append((f"for scale: os.open + os.write + os.close of the {len(smalls)} outputs "
                     f"({label}), no image work", plain, None, None, None, "reported"))

    # The pixel view: its address is the grid's, and taking it costs no copy.
    img = vizir.open(big)
    shared = img.pixels.__array_interface__["data"][0] == img._grid_address()
    view_time = best_of(repeat, lambda _: img.pixels)
    copy_time = best_of(repeat, lambda _: img.to_rgb())
    bars_met &= shared
    rows.append((f"Image.pixels (view) vs Image.to_rgb() (copy), {big_side} × {big_side}",
                 view_time, None, None, copy_time / view_time,
                 "same address as the grid" if shared else "COPIED: address differs"))
    return rows, bars_met


def seconds(value):
    if value is None:
        return "n/a"
    return f"{value * 1000:.3f} ms" if value < 0.01 else f"{value:.3f} s"


def print_table(rows, options):
    print(f"In-process timings, best of {options.repeat} after a warm-up "
          f"({'quick' if options.quick else 'full'} sizes); ratio = fastest peer / vizir "
          "(for the view: to_rgb / pixels).\n")
    print("| case | vizir | Pillow | OpenCV | ratio | bar |")
    print("|---|---:|---:|---:|---:|---|")
    for name, mine, pillow, opencv, ratio, verdict in rows:
        shown = "n/a" if ratio is None else f"{ratio:.1f} ×"
        print(f"| {name} | {seconds(mine)} | {seconds(pillow)} | {seconds(opencv)} | "
              f"{shown} | {verdict} |")


if __name__ == "__main__":
    sys.exit(main())
