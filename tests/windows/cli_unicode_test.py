#!/usr/bin/env python3
"""vizir.exe on file names in Cyrillic, CJK and with an emoji, run under Wine.

    cli_unicode_test.py VIZIR_EXE FOLDER [--wine WINE] [--reference LINUX_VIZIR]

Writes its inputs into FOLDER, runs highlight, info, convert, paste and a highlight batch
into a folder that does not exist yet, and checks a read-only target. Every written file
must have the digest the Linux build writes for it; with --reference, the Linux program is
run on the same inputs as well and each output compared byte for byte.
"""
import argparse
import hashlib
import os
import shutil
import stat
import struct
import subprocess
import sys

CYRILLIC = "Привет"
CJK = "日本語"
EMOJI = "😀"
# Outside every single-byte code page and outside the CJK ones too.
NAME = f"{CYRILLIC}_{CJK}_{EMOJI}"

# What the Linux build writes for each command below (sha256 of the output file).
EXPECTED = {
    "highlight": "2f81351db6c70546e151f6101a9064e884076a64211af5d31b807e7bb1977239",
    "convert": "f057c10eddd52f7ef114cd508ebbb93347e5cec86eddc8a43338b27216a0ba66",
    "paste": "159fac4b87abdcf695e73db01dc3f96ed70d83b46629515f19f5a7708334cae4",
    "batch-24": "c0991243d919088c0a788b13c3cb000d555e96f0b7d192a4d6f14759451607a6",
    "batch-8": "e59fe11a254634ae0d093c4bcf8dec8e65c6578921af77ef4352106907e24812",
}


def bmp(width, height, depth):
    """An uncompressed bottom-up BMP whose pixels follow from their coordinates."""
    palette = b""
    if depth == 8:
        palette = b"".join(bytes((i, 255 - i, (i * 7) & 255, 0)) for i in range(256))
    row_bytes = (width * depth // 8 + 3) // 4 * 4
    rows = bytearray()
    for y in range(height):
        row = bytearray()
        for x in range(width):
            if depth == 8:
                row.append((x * 3 + y * 5) & 255)
            else:
                row += bytes(((x * 11) & 255, (y * 13) & 255, ((x + y) * 7) & 255))
        row += bytes(row_bytes - len(row))
        rows += row
    offset = 54 + len(palette)
    header = b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, depth, 0, len(rows), 3780, 3780,
                       0, 0)
    return header + info + palette + bytes(rows)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Runner:
    def __init__(self, args):
        self.exe = os.path.abspath(args.vizir)
        self.wine = args.wine
        self.reference = args.reference
        self.failures = []

    def run(self, *arguments, expect=0):
        command = ([self.wine] if self.wine else []) + [self.exe] + list(arguments)
        done = subprocess.run(command, capture_output=True, timeout=300)
        out = done.stdout.decode("utf-8", "replace")
        err = done.stderr.decode("utf-8", "replace")
        if done.returncode != expect:
            self.fail(f"{' '.join(arguments)}: exit {done.returncode}, expected {expect}\n{out}{err}")
        return out, err

    def run_reference(self, *arguments):
        subprocess.run([self.reference] + list(arguments), check=True, capture_output=True,
                       timeout=300)

    def fail(self, text):
        print("FAIL:", text)
        self.failures.append(text)

    def check_output(self, key, path, reference_path=None):
        if not os.path.isfile(path):
            self.fail(f"{key}: {path} was not written")
            return
        got = digest(path)
        print(f"{key}: {os.path.basename(path)} sha256 {got}")
        if EXPECTED.get(key) and got != EXPECTED[key]:
            self.fail(f"{key}: digest {got}, the Linux build writes {EXPECTED[key]}")
        if reference_path and digest(reference_path) != got:
            self.fail(f"{key}: differs from the Linux build's {reference_path}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("vizir")
    parser.add_argument("folder")
    parser.add_argument("--wine")
    parser.add_argument("--reference")
    args = parser.parse_args()
    r = Runner(args)

    shutil.rmtree(args.folder, ignore_errors=True)
    work = os.path.join(args.folder, f"папка_{CJK}")
    os.makedirs(work)
    os.chdir(work)  # relative names only: Wine maps the folder, the names stay as they are
    source = f"{NAME}.bmp"
    indexed = f"{CJK}_8_{EMOJI}.bmp"
    with open(source, "wb") as f:
        f.write(bmp(37, 23, 24))
    with open(indexed, "wb") as f:
        f.write(bmp(29, 17, 8))
    reference = None
    if args.reference:
        reference = os.path.join(args.folder, "linux")
        os.makedirs(reference)
        for name in (source, indexed):
            shutil.copy(name, reference)

    def ref(name):
        return os.path.join(reference, name) if reference else None

    # info names the file and reads its shape.
    out, _ = r.run("info", source)
    print(out, end="")
    if "37" not in out or "23" not in out:
        r.fail(f"info does not show 37 x 23:\n{out}")

    steps = [
        ("highlight", ["highlight", source, f"{EMOJI}_свет.bmp", "--x", "3", "--y", "2",
                       "--x-span", "20", "--y-span", "9", "--percent", "150"],
         f"{EMOJI}_свет.bmp"),
        ("convert", ["convert", source, f"{CJK}_8бит.bmp", "--depth", "8"], f"{CJK}_8бит.bmp"),
        ("paste", ["paste", indexed, source, f"вставка_{EMOJI}.bmp", "--left", "2", "--right",
                   "12", "--to-x", "5", "--to-y", "4"], f"вставка_{EMOJI}.bmp"),
    ]
    for key, arguments, output in steps:
        r.run(*arguments)
        if reference:
            cwd = os.getcwd()
            os.chdir(reference)
            r.run_reference(*arguments)
            os.chdir(cwd)
        r.check_output(key, output, ref(output))

    # A batch into a folder that does not exist: the folder is made, with the one above it, and
    # each result lands there under its input's name.
    results = os.path.join(f"нет_{EMOJI}", f"итог_{CJK}_{EMOJI}")
    r.run("highlight", source, indexed, "--out-dir", results, "--percent", "70", "-q")
    if not os.path.isdir(results):
        r.fail("the batch did not make its missing output folder")
    if reference:
        cwd = os.getcwd()
        os.chdir(reference)
        r.run_reference("highlight", source, indexed, "--out-dir", results, "--percent", "70",
                        "-q")
        os.chdir(cwd)
    r.check_output("batch-24", os.path.join(results, source),
                   ref(os.path.join(results, source)))
    r.check_output("batch-8", os.path.join(results, indexed), ref(os.path.join(results, indexed)))
    leftovers = [n for n in os.listdir(results) if n not in (source, indexed)]
    if leftovers:
        r.fail(f"the batch left {leftovers} in its folder")

    # A read-only target is refused and kept as it was, and no temporary file stays behind.
    locked = f"только_чтение_{EMOJI}.bmp"
    with open(locked, "wb") as f:
        f.write(b"keep")
    os.chmod(locked, stat.S_IREAD)
    before = set(os.listdir("."))
    r.run("highlight", source, locked, "--percent", "120", expect=3)
    with open(locked, "rb") as f:
        if f.read() != b"keep":
            r.fail("the read-only target was changed")
    if set(os.listdir(".")) != before:
        r.fail(f"files left beside the read-only target: {set(os.listdir('.')) - before}")
    os.chmod(locked, stat.S_IREAD | stat.S_IWRITE)

    if r.failures:
        print(f"{len(r.failures)} check(s) failed")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
