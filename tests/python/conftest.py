"""Fixtures for the vizir package's tests: BMP files written by the tests themselves, and the
vizir command beside the package (VIZIR_CLI, else build/release/bin/vizir) to compare with."""

import importlib
import os
import shutil
import struct
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

REPO = Path(__file__).resolve().parents[2]


def bmp_bytes(width, height, depth=24, *, compression=0, seed=0, palette=None, rows=None,
              header_size=40, pixel_bytes=None):
    """A BMP file with bottom-up rows of pseudo-random bytes (or the given pixel bytes).
    `height` may be negative (top-down), `rows` cuts the pixel data to that many rows."""
    stored_height = abs(height)
    row = ((width * depth + 31) // 32) * 4
    table = b""
    if depth <= 8:
        count = 1 << depth
        if palette is None:
            rng = np.random.default_rng(seed + 1000)
            palette = rng.integers(0, 256, (count, 4), dtype=np.uint8)
            palette[:, 3] = 0
        table = bytes(np.asarray(palette, dtype=np.uint8).tobytes())
    elif depth == 16 and compression == 3:
        table = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
    if pixel_bytes is None:
        rng = np.random.default_rng(seed)
        pixel_bytes = rng.integers(0, 256, row * stored_height, dtype=np.uint8).tobytes()
    if rows is not None:
        pixel_bytes = pixel_bytes[: row * rows]
    offset = 14 + header_size + len(table)
    info = struct.pack("<IiiHHIIiiII", header_size, width, height, 1, depth, compression,
                       row * stored_height, 3780, 3780, 0, 0)
    info += b"\0" * (header_size - 40)
    head = struct.pack("<2sIHHI", b"BM", offset + len(pixel_bytes), 0, 0, offset)
    return head + info + table + pixel_bytes


@pytest.fixture
def write_bmp(tmp_path):
    """write_bmp(name, width, height, depth=24, **kwargs) -> path of a new BMP file."""

    def write(name, *args, **kwargs):
        path = tmp_path / name
        path.write_bytes(bmp_bytes(*args, **kwargs))
        return path

    return write


def pytest_report_header(config):
    """The versions of the interpreter and of the peers the tests compare with, so that a
    failure after an update can be read at a glance."""
    versions = [f"python {sys.version.split()[0]}", f"numpy {np.__version__}"]
    for module, name in (("PIL", "Pillow"), ("cv2", "OpenCV"), ("dask", "dask"),
                         ("distributed", "distributed")):
        try:
            versions.append(f"{name} {importlib.import_module(module).__version__}")
        except ImportError:
            versions.append(f"{name} not installed")
    return "peers: " + ", ".join(versions)


def find_cli():
    candidate = os.environ.get("VIZIR_CLI") or str(REPO / "build" / "release" / "bin" / "vizir")
    if os.access(candidate, os.X_OK):
        return candidate
    return shutil.which("vizir")


@pytest.fixture(scope="session")
def cli():
    """run(*args) -> CompletedProcess of the vizir command; skips when there is none."""
    path = find_cli()
    if path is None:
        pytest.skip("no vizir command: build it (build/release/bin/vizir) or set VIZIR_CLI")

    def run(*args, check=True):
        return subprocess.run([path, *map(str, args)], capture_output=True, check=check)

    run.path = path
    return run
