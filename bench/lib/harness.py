"""Runs the benchmark cases, prints the Markdown table, saves results and chart.

Called by bench/run, which installs the tools and builds vizir first.
"""

import argparse
import datetime
import json
import math
import os
import platform
import shlex
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import make_inputs  # noqa: E402

PYTHON = "/usr/bin/python3"
PEERS = os.path.join(HERE, "peers.py")
MAGICK = "/usr/bin/convert"
MIB = 1024 * 1024

PEER_NAMES = ("Pillow", "OpenCV", "ImageMagick")


def log(message):
    print(message, file=sys.stderr, flush=True)


class Bench:
    def __init__(self, vizir, work, quick):
        self.vizir = vizir
        self.work = work
        self.quick = quick
        self.fast_runs = 5 if quick else 7
        self.slow_runs = 3
        self.inputs = {}

    # -- inputs ---------------------------------------------------------------

    def input(self, side, depth):
        key = (side, depth)
        if key not in self.inputs:
            path = os.path.join(self.work, f"in-{side}-{depth}.bmp")
            started = time.time()
            make_inputs.write(path, side, side, depth)
            log(f"  generated {os.path.basename(path)} ({os.path.getsize(path) / MIB:.0f} MiB, "
                f"{time.time() - started:.1f} s)")
            self.inputs[key] = path
        return self.inputs[key]

    def output(self, tag, tool):
        return os.path.join(self.work, f"out-{tag}-{tool.lower()}.bmp")

    # -- measuring ------------------------------------------------------------

    def peak_rss(self, command):
        """Runs the command once under /usr/bin/time -v; (exit code, peak RSS in bytes)."""
        result = subprocess.run(["/usr/bin/time", "-v", "sh", "-c", command],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        rss = None
        for line in result.stderr.splitlines():
            if "Maximum resident set size" in line:
                rss = int(line.split(":")[1]) * 1024
        tail = [ln for ln in result.stderr.splitlines() if "\t" not in ln][-3:]
        return result.returncode, rss, "\n".join(tail)

    def timings(self, command, runs):
        report = os.path.join(self.work, "hyperfine.json")
        run = subprocess.run(["hyperfine", "--style", "none", "--warmup",
                              "1" if runs > 3 else "0", "--runs", str(runs), "--export-json",
                              report, command],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if run.returncode != 0:
            raise SystemExit(f"hyperfine failed on: {command}\n{run.stderr}")
        with open(report) as f:
            times = sorted(json.load(f)["results"][0]["times"])
        mid = len(times) // 2
        median = times[mid] if len(times) % 2 else (times[mid - 1] + times[mid]) / 2
        return {"median": median, "min": times[0], "max": times[-1], "runs": len(times)}

    def measure(self, tag, tool, command, out):
        code, rss, tail = self.peak_rss(command)
        if code != 0 or not os.path.exists(out):
            log(f"  {tool}: failed (exit {code}); not timed\n{tail}")
            return {"tool": tool, "failed": f"exit {code}"}
        runs = self.fast_runs if tool in ("vizir", "cat") else self.slow_runs
        result = self.timings(command, runs)
        result.update(tool=tool, rss=rss, out_depth=bmp_depth(out))
        log(f"  {tool:12s} median {result['median']:.3f} s  peak RSS {rss / MIB:.0f} MiB")
        os.remove(out)
        return result

    # -- cases ----------------------------------------------------------------

    def highlight_commands(self, tag, src, side, depth, with_peers):
        x = y = side * 1000 // 8192
        span = side * 3000 // 8192
        percent = 150
        cmds = {
            "vizir": "{} highlight {} {{out}} --x {} --y {} --x-span {} --y-span {} --percent {}"
                     .format(q(self.vizir), q(src), x, y, span - 1, span - 1, percent),
            "cat": f"cat {q(src)} > {{out}}",
        }
        if with_peers:
            for tool in ("pillow", "opencv"):
                cmds[tool.capitalize() if tool == "pillow" else "OpenCV"] = (
                    f"{PYTHON} {q(PEERS)} {tool} highlight {q(src)} {{out}} "
                    f"{x} {y} {span - 1} {span - 1} {percent}")
            cmds["ImageMagick"] = (f"{MAGICK} {q(src)} -region {span}x{span}+{x}+{y} "
                                   f"-evaluate multiply {percent / 100} +region BMP3:{{out}}")
        return cmds, f"{span} × {span} at {percent} %"

    def run_case(self, number, title, tag, src, side, cmds, bars):
        log(f"case {number}: {title}")
        results = {}
        for tool, template in cmds.items():
            out = self.output(tag, tool)
            results[tool] = self.measure(tag, tool, template.format(out=q(out)), out)
        return {"number": number, "title": title, "tag": tag, "side": side,
                "input_bytes": os.path.getsize(src), "results": results, "bars": bars}

    def cases(self):
        side = 2048 if self.quick else 8192
        small = 1024 if self.quick else 4096
        cases = []
        for number, depth, peers in ((1, 24, True), (2, 32, True), (3, 8, False), (4, 16, False)):
            src = self.input(side, depth)
            cmds, what = self.highlight_commands(f"h{depth}", src, side, depth, peers)
            kind = {8: "8-bit indexed", 16: "16-bit 5-6-5"}.get(depth, f"{depth}-bit")
            bars = ({"cat": 2.0, "peer": 3.0, "rss": True} if peers else {"cat": 2.5})
            cases.append(self.run_case(number, f"Highlight, {kind}, {side} × {side}, {what}",
                                       f"h{depth}", src, side, cmds, bars))
        src = self.input(small, 24)
        cmds = {
            "vizir": f"{q(self.vizir)} rescale {q(src)} {{out}} --mode P --amount 150",
            "cat": f"cat {q(src)} > {{out}}",
            "Pillow": f"{PYTHON} {q(PEERS)} pillow rescale {q(src)} {{out}} 150",
            "OpenCV": f"{PYTHON} {q(PEERS)} opencv rescale {q(src)} {{out}} 150",
        }
        cases.append(self.run_case(5, f"Rescale, 24-bit, {small} × {small}, P 150 (bilinear)",
                                   "rescale", src, small, cmds, {"not_slower": "Pillow"}))
        cmds = {
            "vizir": f"{q(self.vizir)} convert {q(src)} {{out}} --depth 8",
            "cat": f"cat {q(src)} > {{out}}",
            "Pillow": f"{PYTHON} {q(PEERS)} pillow quantize {q(src)} {{out}}",
        }
        cases.append(self.run_case(6, f"Convert, 24-bit {small} × {small} to 8-bit standard "
                                   "palette", "convert", src, small, cmds, {"not_slower": "Pillow"}))
        return cases

    def startup(self):
        """Interpreter and module start-up of the Python peers, included in their times."""
        found = {}
        for name, module in (("Pillow", "PIL.Image, numpy"), ("OpenCV", "cv2, numpy")):
            found[name] = self.timings(f"{PYTHON} -c 'import {module}'", 3)["median"]
        return found

    def scaling(self, case1):
        sides = [256, 512, 1024, 2048] if self.quick else [1024, 2048, 4096, 8192]
        points = []
        for side in sides:
            if side == case1["side"]:
                results = case1["results"]
            else:
                src = self.input(side, 24)
                cmds, _ = self.highlight_commands(f"s{side}", src, side, 24, True)
                results = self.run_case(f"scaling {side}", f"Highlight 24-bit {side} × {side}",
                                        f"s{side}", src, side, cmds, {})["results"]
            points.append({"side": side, "megapixels": side * side / 1e6, "results": results})
        return points


def q(text):
    return shlex.quote(text)


def bmp_depth(path):
    with open(path, "rb") as f:
        header = f.read(30)
    return int.from_bytes(header[28:30], "little") if len(header) >= 30 else None


def seconds(value):
    return f"{value * 1000:.0f} ms" if value < 1 else f"{value:.2f} s"


def verdict(ok):
    return "✅" if ok else "❌"


def headline_row(case):
    res = case["results"]
    viz, cat = res.get("vizir", {}), res.get("cat", {})
    cells = [str(case["number"]), case["title"]]
    if "median" not in viz:
        failure = f"vizir failed ({viz.get('failed', 'not run')})"
        return cells + [failure] + [""] * 7, [(failure, False)]
    v = viz["median"]
    cells += [seconds(v), seconds(cat["median"]), f"{v / cat['median']:.2f}"]
    checks = []
    bars = case["bars"]
    if "cat" in bars:
        checks.append((f"≤ {bars['cat']} × cat", v / cat["median"] <= bars["cat"]))
    peers = {}
    for name in PEER_NAMES:
        if name in res and "median" in res[name]:
            peers[name] = res[name]["median"]
            cells.append(f"{res[name]['median'] / v:.1f} ×")
        else:
            cells.append("—")
    if bars.get("peer") and peers:
        checks.append((f"≥ {bars['peer']} × faster than fastest peer",
                       min(peers.values()) / v >= bars["peer"]))
    if bars.get("not_slower") and bars["not_slower"] in peers:
        checks.append((f"not slower than {bars['not_slower']}", v <= peers[bars["not_slower"]]))
    grid = case["side"] * case["side"] * 4
    cells.append(f"{viz['rss'] / MIB:.0f} MiB")
    if bars.get("rss"):
        limit = 1.15 * grid + 16 * MIB
        checks.append((f"RSS ≤ {limit / MIB:.0f} MiB", viz["rss"] <= limit))
    cells.append("; ".join(f"{verdict(ok)} {text}" for text, ok in checks))
    return cells, checks


def markdown(cases, points, meta, startup):
    lines = [
        f"# vizir benchmark ({'quick' if meta['quick'] else 'full'} run)",
        "",
        f"{meta['date']} · {meta['cores']} cores · {meta['cpu']} · {meta['kernel']}",
        "",
    ] + ([meta["note"], ""] if meta.get("note") else []) + [
        "Median wall time of several runs (hyperfine); ratios against `cat INPUT > OUTPUT` of the "
        "same file and against each peer (peer time ÷ vizir time, so above 1 means vizir is "
        "faster); peak resident memory from `/usr/bin/time -v`.",
        "",
        "| # | Case | vizir | cat | vizir ÷ cat | Pillow ÷ vizir | OpenCV ÷ vizir "
        "| ImageMagick ÷ vizir | vizir peak RSS | Bars |",
        "|---|---|---|---|---|---|---|---|---|---|",
    ]
    all_checks = []
    for case in cases:
        cells, checks = headline_row(case)
        all_checks += checks
        lines.append("| " + " | ".join(cells) + " |")
    lines += ["", "## Scaling (24-bit highlight)", "",
              "| Megapixels | " + " | ".join(f"{p['megapixels']:.2f}" for p in points) + " |",
              "|---|" + "---|" * len(points)]
    for tool in ("vizir", "cat") + PEER_NAMES:
        row = []
        for p in points:
            r = p["results"].get(tool, {})
            row.append(seconds(r["median"]) if "median" in r else "—")
        lines.append(f"| {tool} | " + " | ".join(row) + " |")
    exponent = growth_exponent(points)
    if exponent is not None:
        ok = exponent <= 1.1
        all_checks.append(("linear growth", ok))
        lines += ["", f"vizir time grows as pixels^{exponent:.2f} from "
                  f"{points[1]['megapixels']:.2f} to {points[-1]['megapixels']:.2f} megapixels "
                  f"({verdict(ok)} linear: exponent ≤ 1.1)."]
    lines += ["", "## Every command", "",
              "| Case | Tool | median | min | max | runs | peak RSS | output depth |",
              "|---|---|---|---|---|---|---|---|"]
    for case in cases:
        for tool, r in case["results"].items():
            if "median" in r:
                lines.append(f"| {case['number']} | {tool} | {seconds(r['median'])} | "
                             f"{seconds(r['min'])} | {seconds(r['max'])} | {r['runs']} | "
                             f"{r['rss'] / MIB:.0f} MiB | {r['out_depth']} |")
            else:
                lines.append(f"| {case['number']} | {tool} | failed: {r['failed']} | | | | | |")
    lines += ["", "Pillow and OpenCV run as Python programs (bench/lib/peers.py), so their times "
              "include the interpreter and module start-up: "
              + ", ".join(f"{name} {seconds(value)}" for name, value in startup.items())
              + ". Pillow and OpenCV read a 32-bit file without its alpha and are asked to write "
              "32 bits again; the output depth column shows what each tool wrote."]
    passed = sum(ok for _, ok in all_checks)
    lines += ["", f"Bars: {passed} met, {len(all_checks) - passed} missed."]
    return "\n".join(lines) + "\n", passed == len(all_checks)


def growth_exponent(points):
    """Least-squares slope of log(time) against log(pixels), leaving out the smallest size."""
    xs, ys = [], []
    for p in points[1:]:
        r = p["results"].get("vizir", {})
        if "median" in r:
            xs.append(math.log(p["megapixels"]))
            ys.append(math.log(r["median"]))
    if len(xs) < 2:
        return None
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


def chart(points, path, meta):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(7, 4.5), dpi=110)
    styles = {"vizir": ("o-", 2.5), "cat": ("k--", 1.5)}
    for tool in ("vizir", "cat") + PEER_NAMES:
        xs = [p["megapixels"] for p in points if "median" in p["results"].get(tool, {})]
        ys = [p["results"][tool]["median"] for p in points if "median" in p["results"].get(tool, {})]
        if xs:
            style, width = styles.get(tool, (".-", 1.2))
            ax.plot(xs, ys, style, linewidth=width, label=tool)
    ax.set_xscale("log", base=2)
    ax.set_yscale("log")
    ax.set_xticks([p["megapixels"] for p in points])
    ax.set_xticklabels([f"{p['side']} × {p['side']}\n{p['side'] ** 2 / 2 ** 20:g} Mi px"
                        for p in points])
    ax.set_xlabel("image size")
    ax.set_ylabel("median wall time (s)")
    ax.set_title("Highlight of a 24-bit BMP (rectangle ≈ 13 % of the image, 150 %)")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    fig.text(0.99, 0.01, f"{meta['date']} · {meta['cores']} cores", ha="right", fontsize=7)
    fig.tight_layout()
    fig.savefig(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vizir", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--results", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--note", default="", help="a line printed under the heading")
    args = parser.parse_args()

    meta = {
        "date": datetime.datetime.now().strftime("%Y-%m-%d %H:%M"),
        "cores": os.cpu_count(),
        "cpu": cpu_model(),
        "kernel": f"{platform.system()} {platform.release()}",
        "quick": args.quick,
        "note": args.note,
    }
    bench = Bench(args.vizir, args.work, args.quick)
    cases = bench.cases()
    points = bench.scaling(cases[0])
    table, all_met = markdown(cases, points, meta, bench.startup())
    print(table)
    os.makedirs(args.results, exist_ok=True)
    suffix = "-quick" if args.quick else ""
    with open(os.path.join(args.results, f"results{suffix}.md"), "w") as f:
        f.write(table)
    with open(os.path.join(args.results, f"results{suffix}.json"), "w") as f:
        json.dump({"meta": meta, "cases": cases, "scaling": points}, f, indent=1)
        f.write("\n")
    chart(points, os.path.join(args.results, f"scaling{suffix}.png"), meta)
    log(f"saved {args.results}/results{suffix}.md and scaling{suffix}.png")
    return 0 if all_met else 3


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


if __name__ == "__main__":
    sys.exit(main())
