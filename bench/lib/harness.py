"""Runs the benchmark cases, prints the Markdown tables, saves results and chart.

Called by bench/run, which installs the tools and builds vizir first.

How each tool is timed:
- vizir, `cat`/`cp` and ImageMagick: the whole process (hyperfine), start-up included, as a
  user pays it.
- Pillow and OpenCV: inside a warm Python process (peers.py serve): modules imported, one
  warm-up run, then several runs with time.perf_counter() around exactly the read, the work
  and the write. Their whole-process times (`python3 peers.py run ...`, interpreter and
  imports included) are kept as a second, labelled column.
Every tool reads the same input, already in the file cache (each tool's first run is
untimed), and writes at the same depth into the same folder. Before each tool is measured,
every file written so far is flushed to the disk (sync), so that no tool's time includes the
kernel writing back a generated input or another tool's output. Before every run, the warm-up
included, the output of the run before is removed and the removal flushed (untimed), so that
every run writes a new file: a run that wrote over the previous run's output would also pay for
that output (its pages, still being written back, and its blocks freed), a cost of the file
system that lands on whichever run comes next. With --replace every run writes over the
previous run's output instead, as before. The thread scaling runs every
measurement under `taskset -c` on the first 1, 2 and 4 CPUs this process may use and on all
of them; OpenCV also gets cv2.setNumThreads with the same count.
"""

import argparse
import datetime
import json
import os
import platform
import shlex
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import make_inputs  # noqa: E402

PYTHON = "/usr/bin/python3"
PEERS = os.path.join(HERE, "peers.py")
MAGICK = "/usr/bin/convert"
MOGRIFY = "/usr/bin/mogrify"
MIB = 1024 * 1024

# Headline columns: name, how it is timed.
COLUMNS = (("Pillow", "in-process"), ("OpenCV", "in-process"), ("ImageMagick", "process"),
           ("Pillow (process)", "process"), ("OpenCV (process)", "process"))
IN_PROCESS_PEERS = ("Pillow", "OpenCV")


def log(message):
    print(message, file=sys.stderr, flush=True)


def q(text):
    return shlex.quote(text)


def cpu_list(cpus):
    """taskset's notation for a list of CPU numbers: 0-3,8."""
    parts, start = [], None
    for k, c in enumerate(cpus):
        if start is None:
            start = c
        if k + 1 == len(cpus) or cpus[k + 1] != c + 1:
            parts.append(str(start) if start == c else f"{start}-{c}")
            start = None
    return ",".join(parts)


def stats(times):
    times = sorted(times)
    mid = len(times) // 2
    median = times[mid] if len(times) % 2 else (times[mid - 1] + times[mid]) / 2
    return {"median": median, "min": times[0], "max": times[-1], "runs": len(times)}


def bmp_depth(path):
    if os.path.isdir(path):
        names = sorted(os.listdir(path))
        if not names:
            return None
        path = os.path.join(path, names[0])
    with open(path, "rb") as f:
        header = f.read(30)
    return int.from_bytes(header[28:30], "little") if len(header) >= 30 else None


def remove(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)


class Bench:
    def __init__(self, vizir, work, quick, replace=False):
        self.vizir = vizir
        self.work = work
        self.quick = quick
        self.replace = replace
        self.cpus = sorted(os.sched_getaffinity(0))
        sets = [self.cpus[:n] for n in (1, 2, 4) if n < len(self.cpus)] + [self.cpus]
        self.cpu_sets = sets
        self.servers = {}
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

    def batch_inputs(self, count, side):
        folder = os.path.join(self.work, "batch-in")
        os.makedirs(folder)
        first = os.path.join(folder, "f0000.bmp")
        make_inputs.write(first, side, side, 24)
        names = [first] + [os.path.join(folder, f"f{k:04d}.bmp") for k in range(1, count)]
        for name in names[1:]:
            shutil.copyfile(first, name)
        listing = os.path.join(self.work, "batch-in.txt")
        with open(listing, "w") as f:
            f.write("".join(n + "\n" for n in names))
        log(f"  generated {count} files of {side} × {side} in {folder}")
        return folder, listing

    # -- measuring ------------------------------------------------------------

    def peak_rss(self, command):
        """Runs the command once under /usr/bin/time -v: (exit code, peak RSS in bytes, tail)."""
        result = subprocess.run(["/usr/bin/time", "-v", "sh", "-c", command],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        rss = None
        for line in result.stderr.splitlines():
            if "Maximum resident set size" in line:
                rss = int(line.split(":")[1]) * 1024
        tail = [ln for ln in result.stderr.splitlines() if "\t" not in ln][-3:]
        return result.returncode, rss, "\n".join(tail)

    def hyperfine(self, command, cpus, runs, prepare=None):
        report = os.path.join(self.work, "hyperfine.json")
        argv = ["taskset", "-c", cpu_list(cpus), "hyperfine", "--style", "none", "--warmup", "1",
                "--runs", str(runs), "--export-json", report]
        if prepare:
            argv += ["--prepare", prepare]
        run = subprocess.run(argv + [command], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
        if run.returncode != 0:
            raise RuntimeError(f"hyperfine failed on: {command}\n{run.stderr}")
        with open(report) as f:
            return json.load(f)["results"][0]["times"]

    def server(self, cpus):
        key = cpu_list(cpus)
        if key not in self.servers:
            self.servers[key] = subprocess.Popen(
                ["taskset", "-c", key, PYTHON, PEERS, "serve"], stdin=subprocess.PIPE,
                stdout=subprocess.PIPE, text=True, bufsize=1)
        return self.servers[key]

    def close(self):
        for server in self.servers.values():
            server.stdin.close()
            server.wait()

    def process(self, tool, command, out, cpus, runs, prepare=None, rss=False):
        """Whole-process time of a shell command under taskset."""
        result = {"tool": tool, "method": "process", "cpus": len(cpus), "command": command}
        try:
            if rss:
                if prepare:
                    subprocess.run(["sh", "-c", prepare], check=True)
                code, peak, tail = self.peak_rss(f"taskset -c {cpu_list(cpus)} sh -c {q(command)}")
                if code != 0 or not os.path.exists(out):
                    raise RuntimeError(f"exit {code}: {tail}")
                result["rss"] = peak
            result.update(stats(self.hyperfine(command, cpus, runs, prepare)))
            result["out_depth"] = bmp_depth(out)
        except (RuntimeError, subprocess.CalledProcessError) as error:
            log(f"  {tool}: failed; not timed\n{error}")
            result["failed"] = str(error).splitlines()[0]
        remove(out)
        return self.report(result)

    def in_process(self, tool, task, src, out, args, cpus, runs):
        """Time inside the warm peer server for these CPUs."""
        job = {"tool": tool.lower(), "task": task, "src": src, "dst": out,
               "args": [str(a) for a in args], "runs": runs, "threads": len(cpus),
               "fresh": not self.replace}
        server = self.server(cpus)
        server.stdin.write(json.dumps(job) + "\n")
        answer = json.loads(server.stdout.readline())
        result = {"tool": tool, "method": "in-process", "cpus": len(cpus),
                  "command": f"peers.py serve: {job['tool']} {task} {' '.join(job['args'])}"}
        if "failed" in answer:
            log(f"  {tool}: failed: {answer['failed']}")
            result["failed"] = answer["failed"]
        else:
            result.update(stats(answer["times"]), warmup=answer["warmup"],
                          out_depth=bmp_depth(out))
        remove(out)
        return self.report(result)

    def report(self, r):
        if "median" in r:
            rss = f"  peak RSS {r['rss'] / MIB:.0f} MiB" if r.get("rss") else ""
            log(f"  {r['tool']:18s} {r['method']:10s} {r['cpus']:2d} CPUs  median "
                f"{r['median']:.3f} s ({r['runs']} runs){rss}")
        return r

    # -- cases ----------------------------------------------------------------

    def run_case(self, case, tools):
        """Measures every tool at all CPUs (headline) and on each smaller CPU set (scaling)."""
        log(f"case {case['number']}: {case['title']}")
        case["results"], case["scaling"] = {}, {}
        for cpus in reversed(self.cpu_sets):
            everything = cpus == self.cpus
            for tool in tools:
                if not everything and not tool.get("scales", True):
                    continue
                out = os.path.join(self.work, f"out-{case['tag']}-{tool['name'].lower()}"
                                   .replace(" ", "-").replace("(", "").replace(")", ""))
                if case["tag"] != "batch":
                    out += ".bmp"
                # The inputs just generated and the last tool's outputs would
                # otherwise be written back during this tool's runs.
                os.sync()
                fast = everything and tool.get("fast", False)
                runs = (5 if self.quick else 7) if fast else (3 if self.quick else 5)
                if tool.get("slow"):
                    runs = 3
                if "task" in tool:
                    r = self.in_process(tool["name"], tool["task"], tool["src"], out,
                                        tool["args"], cpus, runs)
                else:
                    prepare = tool.get("prepare", "").format(out=q(out))
                    if not self.replace:
                        prepare = (prepare or "rm -f {}".format(q(out))) + " && sync"
                    prepare = prepare or None
                    command = tool["command"]
                    if callable(command):
                        command = command(len(cpus))
                    r = self.process(tool["name"], command.format(out=q(out)), out,
                                     cpus, runs, prepare, rss=everything)
                if everything:
                    case["results"][tool["name"]] = r
                case["scaling"].setdefault(tool["name"], {})[str(len(cpus))] = r
        return case

    def highlight_case(self, number, depth, side):
        src = self.input(side, depth)
        x = y = side * 1000 // 8192
        span = side * 3000 // 8192
        percent = 150
        args = (x, y, span - 1, span - 1, percent)
        kind = {8: "8-bit indexed", 16: "16-bit 5-6-5"}.get(depth, f"{depth}-bit")
        tools = [
            {"name": "vizir", "fast": True,
             "command": "{} highlight {} {{out}} --x {} --y {} --x-span {} --y-span {} "
                        "--percent {}".format(q(self.vizir), q(src), *args)},
            {"name": "cat", "fast": True, "scales": False, "command": f"cat {q(src)} > {{out}}"},
        ]
        with_peers = depth in (24, 32)
        if with_peers:
            tools += self.peer_tools("highlight", src, args)
            tools.append({"name": "ImageMagick",
                          "command": f"{MAGICK} {q(src)} -region {span}x{span}+{x}+{y} "
                                     f"-evaluate multiply {percent / 100} +region BMP3:{{out}}"})
        bars = {"copy": 1.3, "rss_under": 32 * MIB}
        if with_peers:
            bars["peers"] = (3.5, ("Pillow", "OpenCV", "ImageMagick"))
        case = {"number": number, "title": f"Highlight, {kind}, {side} × {side}, {span} × {span} "
                f"at {percent} %", "tag": f"h{depth}", "side": side,
                "input_bytes": os.path.getsize(src), "bars": bars, "copy_tool": "cat"}
        return self.run_case(case, tools)

    def peer_tools(self, task, src, args, which=("Pillow", "OpenCV"), whole=True):
        tools = []
        for name in which:
            tools.append({"name": name, "task": task, "src": src, "args": list(args)})
        if whole:
            for name in which:
                tools.append({"name": f"{name} (process)", "scales": False, "slow": True,
                              "command": f"{PYTHON} {q(PEERS)} run {name.lower()} {task} "
                                         f"{q(src)} {{out}} " + " ".join(map(str, args))})
        return tools

    def rescale_case(self, side):
        src = self.input(side, 24)
        dst = 150 * side // 100
        tools = [
            {"name": "vizir", "fast": True,
             "command": f"{q(self.vizir)} rescale {q(src)} {{out}} --mode P --amount 150"},
            {"name": "cat", "fast": True, "scales": False, "command": f"cat {q(src)} > {{out}}"},
        ] + self.peer_tools("rescale", src, [150])
        grid = (side * side + dst * dst) * 4
        case = {"number": 5, "title": f"Rescale, 24-bit, {side} × {side} by 150 % (bilinear) "
                f"to {dst} × {dst}", "tag": "rescale", "side": side,
                "input_bytes": os.path.getsize(src), "copy_tool": "cat",
                "bars": {"peers": (1.5, ("OpenCV",)), "grid": grid,
                         "grid_formula": f"({side}² + {dst}²) × 4 B"}}
        return self.run_case(case, tools)

    def convert_case(self, side):
        src = self.input(side, 24)
        tools = [
            {"name": "vizir", "fast": True,
             "command": f"{q(self.vizir)} convert {q(src)} {{out}} --depth 8"},
            {"name": "cat", "fast": True, "scales": False, "command": f"cat {q(src)} > {{out}}"},
        ] + self.peer_tools("quantize", src, [], which=("Pillow",))
        grid = 2 * side * side * 4
        case = {"number": 6, "title": f"Convert, 24-bit {side} × {side} to the 8-bit standard "
                "palette", "tag": "convert", "side": side, "input_bytes": os.path.getsize(src),
                "copy_tool": "cat",
                "bars": {"peers": (3.0, ("Pillow",)), "grid": grid,
                         "grid_formula": f"({side}² + {side}²) × 4 B"}}
        return self.run_case(case, tools)

    def batch_case(self, count, side):
        folder, listing = self.batch_inputs(count, side)
        x = y = side // 4
        span = side // 2
        region = f"{span}x{span}+{x}+{y}"
        prepare = "rm -rf {out} && mkdir {out}"
        tools = [
            {"name": "vizir", "prepare": prepare,
             "command": f"cd {q(folder)} && {q(self.vizir)} highlight -q --out-dir {{out}} "
                        f"--x {x} --y {y} --x-span {span - 1} --y-span {span - 1} "
                        f"--percent 120 *.bmp"},
            # As many cp processes at once as there are CPUs, each copying its share.
            {"name": "cp", "prepare": prepare,
             "command": lambda n: f"cd {q(folder)} && printf '%s\\n' *.bmp | "
                                  f"xargs -P {n} -n {(count + n - 1) // n} cp -t {{out}}"},
            {"name": "Pillow", "task": "batch", "src": listing,
             "args": [x, y, span - 1, span - 1, 120]},
            {"name": "ImageMagick", "scales": False, "slow": True, "prepare": prepare,
             "command": f"cd {q(folder)} && {MOGRIFY} -path {{out}} -define bmp:format=bmp3 "
                        f"-region {region} -evaluate multiply 1.2 *.bmp"},
        ]
        case = {"number": 7, "title": f"Batch: {count} files of {side} × {side} 24-bit, "
                f"{span} × {span} at ({x}, {y}) highlighted at 120 %, into a folder",
                "tag": "batch", "side": side, "input_bytes": count * os.path.getsize(os.path.join(folder, "f0000.bmp")),
                "copy_tool": "cp", "files": count,
                "bars": {"peers": (3.0, ("Pillow", "ImageMagick"))}}
        return self.run_case(case, tools)

    def cases(self):
        side = 2048 if self.quick else 8192
        small = 1024 if self.quick else 4096
        files = 200 if self.quick else 2000
        cases = [self.highlight_case(number, depth, side)
                 for number, depth in ((1, 24), (2, 32), (3, 8), (4, 16))]
        cases.append(self.rescale_case(small))
        cases.append(self.convert_case(small))
        cases.append(self.batch_case(files, 512))
        return cases


# -- the tables ---------------------------------------------------------------


def factor(value):
    """A speed ratio, with two decimals below 10 so that no rounding hides which side of a
    bar it falls on (1.46 is not 1.5)."""
    return f"{value:.2f} ×" if value < 10 else f"{value:.1f} ×"


def seconds(value):
    return f"{value * 1000:.0f} ms" if value < 1 else f"{value:.2f} s"


def verdict(ok):
    return "✅" if ok else "❌"


def median_of(results, name):
    r = results.get(name, {})
    return r.get("median")


def headline_row(case):
    res = case["results"]
    viz = res.get("vizir", {})
    copy_name = case["copy_tool"]
    cells = [str(case["number"]), case["title"]]
    if "median" not in viz:
        failure = f"vizir failed ({viz.get('failed', 'not run')})"
        return cells + [failure] + [""] * (len(COLUMNS) + 4), [(failure, False)]
    v = viz["median"]
    copy = median_of(res, copy_name)
    cells += [seconds(v), f"{seconds(copy)} ({copy_name})" if copy else "—",
              f"{v / copy:.2f}" if copy else "—"]
    for name, _ in COLUMNS:
        m = median_of(res, name)
        cells.append(factor(m / v) if m else "—")
    checks = []
    bars = case["bars"]
    if "copy" in bars and copy:
        checks.append((f"≤ {bars['copy']} × {copy_name}", v / copy <= bars["copy"]))
    if "peers" in bars:
        wanted, names = bars["peers"]
        times = {n: median_of(res, n) for n in names if median_of(res, n)}
        if times:
            fastest = min(times, key=times.get)
            checks.append((f"≥ {wanted} × faster than the fastest of "
                           f"{' and '.join(names)} ({fastest}: {factor(times[fastest] / v)})",
                           times[fastest] / v >= wanted))
        else:
            checks.append((f"no peer time for {' / '.join(names)}", False))
    rss = viz.get("rss")
    cells.append(f"{rss / MIB:.0f} MiB" if rss else "—")
    if "rss_under" in bars and rss:
        checks.append((f"RSS < {bars['rss_under'] / MIB:.0f} MiB", rss < bars["rss_under"]))
    if "grid" in bars and rss:
        limit = 1.1 * bars["grid"]
        checks.append((f"RSS ≤ 1.1 × grids = 1.1 × {bars['grid_formula']} = "
                       f"{limit / MIB:.0f} MiB", rss <= limit))
    cells.append("; ".join(f"{verdict(ok)} {text}" for text, ok in checks))
    return cells, checks


def short(command, meta):
    text = command.replace(meta["work"], "$WORK").replace(meta["vizir"], "vizir")
    text = text.replace(PEERS, "peers.py").replace(PYTHON, "python3")
    return text.replace("|", "\\|")


def markdown(cases, meta):
    cpus = meta["cpus_used"]
    lines = [
        f"# vizir benchmark ({'quick' if meta['quick'] else 'full'} run)",
        "",
        f"{meta['date']} · {meta['cores']} cores on the machine, {cpus} used "
        f"(CPUs {meta['cpu_list']}) · {meta['cpu']} · {meta['kernel']} · load average "
        f"{meta['load_before']:.1f} before, {meta['load_after']:.1f} after",
        "",
    ] + ([meta["note"], ""] if meta.get("note") else []) + [
        "Medians of several runs. **vizir, `cat`, `cp` and ImageMagick are timed as whole "
        "processes** (hyperfine; start-up included). **Pillow and OpenCV are timed in-process**: "
        "inside a warm Python process, modules imported, one warm-up run, then "
        "`time.perf_counter()` around exactly the read, the work and the write "
        "(bench/lib/peers.py); the columns marked *(process)* time the same Python code as a "
        "fresh process, interpreter and imports included. Every tool reads the same input "
        "from the file cache and writes at the same depth into the same folder; before each tool "
        "is measured, the files written so far are flushed to the disk (`sync`), so that no "
        "tool's time includes the write-back of an input or of another tool's output. "
        + ("Every run writes over the output of the run before it. " if meta.get("replace") else
           "Before every run the previous run's output is removed and the removal flushed "
           "(untimed), so that every run of every tool writes a new file and none pays for "
           "disposing of the output before it. ")
        + "Ratios are "
        "peer time ÷ vizir time (above 1: vizir is faster); the copy column is `cat IN > OUT` "
        "of the same file, or for the batch the same files copied by as many `cp` processes at "
        f"once as there are CPUs ({cpus}). Peak resident memory of vizir from "
        "`/usr/bin/time -v`.",
        "",
        "| # | Case | vizir | copy limit | vizir ÷ copy | "
        + " | ".join(f"{name} {'in-process' if how == 'in-process' else ''} ÷ vizir"
                     .replace("ImageMagick ", "ImageMagick (process)").replace("  ", " ")
                     for name, how in COLUMNS)
        + " | vizir peak RSS | Bars |",
        "|---|---|---|---|---|" + "---|" * len(COLUMNS) + "---|---|",
    ]
    all_checks = []
    for case in cases:
        cells, checks = headline_row(case)
        all_checks += checks
        lines.append("| " + " | ".join(cells) + " |")
    passed = sum(ok for _, ok in all_checks)
    lines += ["", f"Bars: {passed} met, {len(all_checks) - passed} missed.", ""]
    lines += ["In case 7 the Pillow column is a Pillow script over a "
              "concurrent.futures process pool (fork) as wide as vizir's default (one per CPU), "
              "its start-up and shut-down inside each timed run, as vizir's own start-up is; "
              "the ImageMagick column is `mogrify -path OUT -define bmp:format=bmp3 -region "
              "WxH+X+Y -evaluate multiply 1.2` (the operation closest to vizir's scale: "
              "it rounds where vizir truncates, so channel values differ by at most 1; "
              "`-modulate` scales HSL lightness instead)."]
    sizes = [str(n) for n in meta["cpu_counts"]]
    lines += ["", "## Thread scaling", "",
              "Median time with the process pinned to the first 1, 2, 4 and all "
              f"{cpus} CPUs (`taskset -c`); vizir counts the CPUs it may run on, OpenCV gets "
              "`cv2.setNumThreads` to match, the Pillow pool and `cp` are as wide as the "
              "CPU set. Pillow and OpenCV in-process.",
              "",
              "| Case | Tool | " + " | ".join(f"{n} CPU{'s' if n != '1' else ''}"
                                               for n in sizes)
              + f" | 1 → {sizes[-1]} speed-up |",
              "|---|---|" + "---|" * len(sizes) + "---|"]
    for case in cases:
        for tool, by_cpus in case["scaling"].items():
            if len(by_cpus) < 2:
                continue
            row = [by_cpus.get(n, {}).get("median") for n in sizes]
            cells = [seconds(t) if t else "—" for t in row]
            gain = f"{row[0] / row[-1]:.1f} ×" if row[0] and row[-1] else "—"
            lines.append(f"| {case['number']} | {tool} | " + " | ".join(cells) + f" | {gain} |")
    lines += ["", "## Every command", "",
              "| Case | Tool | timed as | CPUs | median | min | max | runs | peak RSS "
              "| output depth | command |",
              "|---|---|---|---|---|---|---|---|---|---|---|"]
    for case in cases:
        for tool, r in case["results"].items():
            command = f"`{short(r['command'], meta)}`"
            if "median" in r:
                rss = f"{r['rss'] / MIB:.0f} MiB" if r.get("rss") else "—"
                lines.append(f"| {case['number']} | {tool} | {r['method']} | {r['cpus']} | "
                             f"{seconds(r['median'])} | {seconds(r['min'])} | "
                             f"{seconds(r['max'])} | {r['runs']} | {rss} | {r['out_depth']} | "
                             f"{command} |")
            else:
                lines.append(f"| {case['number']} | {tool} | {r['method']} | {r['cpus']} | "
                             f"failed: {r['failed']} | | | | | | {command} |")
    lines += ["", "Pillow and OpenCV read a 32-bit file without its alpha and are asked to "
              "write 32 bits again; the output depth column shows what each tool wrote. "
              f"Run time of the whole benchmark: {meta['duration'] / 60:.1f} min."]
    return "\n".join(lines) + "\n", passed == len(all_checks)


README_BEGIN = "<!-- bench/run --readme writes the lines below from bench/results/results.json -->"
README_END = "<!-- end of the benchmark figures -->"


def readme_lines(cases, meta):
    """The headline figures for README.md: one line a case, then the thread scaling."""
    lines = [f"Full run of {meta['date']}, {meta['cpus_used']} of the machine's {meta['cores']} "
             f"cores ({meta['cpu']}, load average {meta['load_before']:.1f} to "
             f"{meta['load_after']:.1f}); medians, peers in-process:", ""]
    for case in cases:
        res, bars = case["results"], case["bars"]
        v = median_of(res, "vizir")
        if not v:
            lines.append(f"- {case['number']}. {case['title']}: vizir failed")
            continue
        parts = [seconds(v)]
        copy = median_of(res, case["copy_tool"])
        if copy:
            parts.append(f"{v / copy:.2f} × `{case['copy_tool']}`")
        if "peers" in bars:
            times = {n: median_of(res, n) for n in bars["peers"][1] if median_of(res, n)}
            if times:
                fastest = min(times, key=times.get)
                ratio = times[fastest] / v
                who = f"{fastest}{' (the fastest peer)' if len(times) > 1 else ''}"
                parts.append(f"{factor(ratio)} faster than {who}" if ratio >= 1 else
                             f"{who} {factor(1 / ratio)} faster")
        rss = res["vizir"].get("rss")
        if rss:
            parts.append(f"{rss / MIB:.0f} MiB peak")
        _, checks = headline_row(case)
        ok = all(good for _, good in checks)
        lines.append(f"- {case['number']}. {case['title']}: " + ", ".join(parts)
                     + f"; bars {'met' if ok else 'missed'} {verdict(ok)}")
    counts = meta["cpu_counts"]
    gains = []
    for case in cases:
        by = case["scaling"].get("vizir", {})
        first, last = by.get(str(counts[0]), {}), by.get(str(counts[-1]), {})
        if first.get("median") and last.get("median"):
            gains.append(f"{case['number']}: {first['median'] / last['median']:.1f} ×")
    if len(counts) > 1:
        lines += ["", f"vizir's speed-up from 1 to {counts[-1]} CPUs: " + ", ".join(gains) + "."]
    return lines


def update_readme(path, lines):
    with open(path) as f:
        text = f.read()
    if README_BEGIN not in text or README_END not in text:
        log(f"{path} has no benchmark block; left as it is")
        return
    head, rest = text.split(README_BEGIN, 1)
    _, tail = rest.split(README_END, 1)
    with open(path, "w") as f:
        f.write(head + README_BEGIN + "\n" + "\n".join(lines) + "\n" + README_END + tail)
    log(f"updated the benchmark figures in {path}")


def chart(cases, path, meta):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    counts = meta["cpu_counts"]
    fig, ax = plt.subplots(figsize=(7, 4.5), dpi=110)
    ax.plot(counts, counts, "k:", linewidth=1, label="ideal")
    for case in cases:
        by = case["scaling"].get("vizir", {})
        times = [by.get(str(n), {}).get("median") for n in counts]
        if times[0] and all(times):
            ax.plot(counts, [times[0] / t for t in times], "o-",
                    label=f"{case['number']} " + ",".join(
                        case["title"].split(",")[:2 if case["number"] <= 4 else 1]))
    ax.set_xscale("log", base=2)
    ax.set_yscale("log", base=2)
    ax.set_xticks(counts)
    ax.set_xticklabels([str(n) for n in counts])
    ax.set_yticks(counts)
    ax.set_yticklabels([f"{n} ×" for n in counts])
    ax.set_xlabel("CPUs (taskset)")
    ax.set_ylabel("vizir speed-up over 1 CPU")
    ax.set_title("vizir thread scaling, whole-process wall time")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=7)
    fig.text(0.99, 0.01, f"{meta['date']} · {meta['cpu_list']}", ha="right", fontsize=7)
    fig.tight_layout()
    fig.savefig(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vizir", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--results", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--note", default="", help="a line printed under the heading")
    parser.add_argument("--readme", help="README.md whose benchmark figures to rewrite")
    parser.add_argument("--replace", action="store_true",
                        help="every run writes over the previous run's output")
    parser.add_argument("--from-json", action="store_true",
                        help="measure nothing: rebuild the tables from the saved results.json")
    args = parser.parse_args()
    suffix = ("-quick" if args.quick else "") + ("-replace" if args.replace else "")
    saved = os.path.join(args.results, f"results{suffix}.json")
    if args.from_json:
        with open(saved) as f:
            data = json.load(f)
        table, all_met = markdown(data["cases"], data["meta"])
        with open(os.path.join(args.results, f"results{suffix}.md"), "w") as f:
            f.write(table)
        chart(data["cases"], os.path.join(args.results, f"scaling{suffix}.png"), data["meta"])
        if args.readme:
            update_readme(args.readme, readme_lines(data["cases"], data["meta"]))
        return 0 if all_met else 3

    started = time.time()
    bench = Bench(args.vizir, args.work, args.quick, args.replace)
    meta = {
        "date": datetime.datetime.now().strftime("%Y-%m-%d %H:%M"),
        "cores": os.cpu_count(),
        "cpus_used": len(bench.cpus),
        "cpu_list": cpu_list(bench.cpus),
        "cpu_counts": [len(s) for s in bench.cpu_sets],
        "cpu": cpu_model(),
        "kernel": f"{platform.system()} {platform.release()}",
        "quick": args.quick,
        "note": args.note,
        "replace": args.replace,
        "load_before": os.getloadavg()[0],
        "work": args.work,
        "vizir": args.vizir,
    }
    try:
        cases = bench.cases()
    finally:
        bench.close()
    meta["load_after"] = os.getloadavg()[0]
    meta["duration"] = time.time() - started
    table, all_met = markdown(cases, meta)
    print(table)
    os.makedirs(args.results, exist_ok=True)
    with open(os.path.join(args.results, f"results{suffix}.md"), "w") as f:
        f.write(table)
    with open(os.path.join(args.results, f"results{suffix}.json"), "w") as f:
        json.dump({"meta": meta, "cases": cases}, f, indent=1)
        f.write("\n")
    chart(cases, os.path.join(args.results, f"scaling{suffix}.png"), meta)
    log(f"saved {args.results}/results{suffix}.md, .json and scaling{suffix}.png")
    if args.readme:
        update_readme(args.readme, readme_lines(cases, meta))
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
