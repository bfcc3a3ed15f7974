"""The vizir package against the vizir command and against its own promises: pixel views,
loads from paths and bytes, errors, editing operations, threads."""

import errno
import gc
import hashlib
import json
import os
import pickle
import subprocess
import sys
import threading
from pathlib import Path

import numpy as np
import pytest

import vizir
from conftest import bmp_bytes

DEPTHS = [1, 4, 8, 16, 24, 32]


def cli_reason(cli, path, tmp_path, *rules):
    """The reason the vizir command gives for refusing `path` (its 'vizir: PATH: ' line)."""
    done = cli(*rules, "highlight", path, tmp_path / "cli-refused.bmp", "--percent", 150,
               check=False)
    assert done.returncode == 1, done
    line = done.stderr.decode().strip()
    prefix = f"vizir: {path}: "
    assert line.startswith(prefix), line
    return line[len(prefix):]


# --- pixel views -------------------------------------------------------------------------

def test_pixels_is_a_view_of_the_column_major_grid(write_bmp):
    img = vizir.open(write_bmp("a.bmp", 7, 5, 24))
    view = img.pixels
    assert view.shape == (5, 7, 4) and view.dtype == np.uint8
    assert view.strides == (4, 4 * 5, 1)
    assert view.__array_interface__["data"][0] == img._grid_address()
    assert img.pixels.__array_interface__["data"][0] == img._grid_address()
    # The view and the copy agree: BGRA against RGB.
    assert np.array_equal(view[..., 2::-1], img.to_rgb())


def test_writes_through_a_view_reach_saves_and_bytes(tmp_path):
    img = vizir.from_array(np.zeros((4, 6, 3), np.uint8))
    img.pixels[1, 4] = (10, 20, 30, 0)  # blue, green, red, alpha
    img.pixels[3, 0, 2] = 200
    for reopened in (vizir.open(img.tobytes()), _saved(img, tmp_path / "v.bmp")):
        rgb = reopened.to_rgb()
        assert tuple(rgb[1, 4]) == (30, 20, 10)
        assert rgb[3, 0, 0] == 200
        assert rgb.sum() == 30 + 20 + 10 + 200


def _saved(img, path):
    img.save(path)
    return vizir.open(path)


ARRAY_RGB = np.random.default_rng(3).integers(0, 256, (5, 7, 3), dtype=np.uint8)
ARRAY_ALPHA = np.arange(35, dtype=np.uint8).reshape(5, 7)  # one pixel with alpha 0


def _stored(width, height, depth, seed):
    """The pixels bmp_bytes(width, height, depth, seed=seed) stores at 24 or 32 bits, decoded
    here: (rows, width, 3 or 4) in red, green, blue (alpha) order, the top row first."""
    size = depth // 8
    row = ((width * depth + 31) // 32) * 4
    stored = np.random.default_rng(seed).integers(0, 256, row * abs(height), dtype=np.uint8)
    pixels = stored.reshape(abs(height), row)[:, : width * size].reshape(abs(height), width, size)
    pixels = pixels[:, :, [2, 1, 0, 3][:size]]
    return pixels if height < 0 else pixels[::-1]


def _converted(img, depth):
    img.convert(depth)
    return img


OPAQUE = np.full((5, 7, 1), 255, np.uint8)
# 32-bit pixels as stored (blue, green, red, 0), the bottom row first.
NO_ALPHA = np.random.default_rng(8).integers(0, 256, (5, 7, 4), dtype=np.uint8) * np.uint8(
    [1, 1, 1, 0])

# np.asarray(image): (h, w, 3) red, green, blue, or at 32 bits, the depth that holds alpha,
# (h, w, 4) with the image's alpha, or 255 throughout when no alpha byte is set. Each case
# gives the image and the array expected (None: to_rgb(), for depths whose colours come
# through a palette or 5-6-5 fields).
AS_ARRAY = {
    "1 bit loaded": (lambda: vizir.open(bmp_bytes(7, 5, 1, seed=5)), None),
    "4 bits loaded": (lambda: vizir.open(bmp_bytes(7, 5, 4, seed=5)), None),
    "8 bits made": (lambda: vizir.from_array(ARRAY_RGB, bit_depth=8), None),
    "16 bits loaded": (lambda: vizir.open(bmp_bytes(7, 5, 16, compression=3)), None),
    "24 bits made": (lambda: vizir.from_array(ARRAY_RGB), ARRAY_RGB),
    "24 bits loaded": (lambda: vizir.open(bmp_bytes(7, 5, 24, seed=6)), _stored(7, 5, 24, 6)),
    "24 bits loaded top-down": (
        lambda: vizir.open(bmp_bytes(7, -5, 24, seed=6)), _stored(7, -5, 24, 6)),
    "32 bits made from RGB": (
        lambda: vizir.from_array(ARRAY_RGB, bit_depth=32), np.dstack([ARRAY_RGB, OPAQUE])),
    "24 bits converted to 32": (
        lambda: _converted(vizir.from_array(ARRAY_RGB), 32), np.dstack([ARRAY_RGB, OPAQUE])),
    "32 bits made with alpha": (
        lambda: vizir.from_array(np.dstack([ARRAY_RGB, ARRAY_ALPHA]), bit_depth=32,
                                 channels="RGBA"), np.dstack([ARRAY_RGB, ARRAY_ALPHA])),
    "32 bits loaded with alpha": (
        lambda: vizir.open(bmp_bytes(7, 5, 32, seed=4)), _stored(7, 5, 32, 4)),
    "32 bits loaded, alpha bytes 0": (
        lambda: vizir.open(bmp_bytes(7, 5, 32, pixel_bytes=NO_ALPHA.tobytes())),
        np.dstack([NO_ALPHA[::-1, :, 2::-1], OPAQUE])),
}


@pytest.mark.parametrize("name", list(AS_ARRAY))
def test_numpy_gets_rgb_or_rgba_in_c_order(name):
    make, expected = AS_ARRAY[name]
    img = make()
    array = np.asarray(img)
    channels = 4 if img.bit_depth == 32 else 3
    assert array.shape == (5, 7, channels) and array.dtype == np.uint8
    assert array.flags.c_contiguous and array.flags.owndata
    assert np.array_equal(array[..., :3], img.to_rgb())
    if expected is None and channels == 4:
        expected = np.dstack([img.to_rgb(), OPAQUE])
    if expected is not None:
        assert np.array_equal(array, expected)
    # A copy: writing to it leaves the image as it was.
    before = img.to_array("BGRA")
    array[...] = 77
    assert np.array_equal(img.pixels, before)


def test_numpy_conversion_honours_dtype_and_copy():
    img = vizir.from_array(ARRAY_RGB)
    cases = [
        (lambda: np.asarray(img, dtype=np.float32), np.float32),
        (lambda: np.array(img, dtype=np.int16), np.int16),
        (lambda: np.array(img), np.uint8),
        (lambda: np.ascontiguousarray(img), np.uint8),
        # As NumPy 2 passes the arguments.
        (lambda: img.__array__(dtype=np.dtype(np.uint16), copy=True), np.uint16),
        (lambda: img.__array__(None, copy=None), np.uint8),
    ]
    for convert, dtype in cases:
        array = convert()
        assert array.dtype == dtype and array.shape == (5, 7, 3)
        assert np.array_equal(array, ARRAY_RGB)
    # Every conversion is a new array, which copy=False forbids (NumPy 2's np.asarray(image,
    # copy=False) passes it on).
    with pytest.raises(ValueError, match="copy=False"):
        img.__array__(copy=False)


def test_a_view_keeps_the_grid_alive_and_rescale_gives_a_new_grid(write_bmp):
    path = write_bmp("b.bmp", 9, 8, 24, seed=3)
    expected = vizir.open(path).to_rgb()
    img = vizir.open(path)
    view = img.pixels
    img.rescale("P", 200)
    assert (img.width, img.height) == (18, 16)
    assert img.pixels.__array_interface__["data"][0] != view.__array_interface__["data"][0]
    del img
    gc.collect()
    np.asarray(bytearray(64 * 1024 * 1024))  # reuse freed memory if the grid had been freed
    assert np.array_equal(view[..., 2::-1], expected)


# --- loading -------------------------------------------------------------------------------

@pytest.mark.parametrize("depth", DEPTHS)
def test_paths_and_bytes_load_alike_and_round_trip(tmp_path, depth):
    data = bmp_bytes(13, 6, depth, compression=3 if depth == 16 else 0, seed=depth)
    path = tmp_path / "in.bmp"
    path.write_bytes(data)
    images = [vizir.open(path), vizir.open(str(path)),
              vizir.open(data), vizir.open(bytearray(data)), vizir.open(memoryview(data))]
    first = images[0]
    assert (first.width, first.height, first.bit_depth, first.missing_rows) == (13, 6, depth, 0)
    for other in images[1:]:
        assert np.array_equal(other.pixels, first.pixels)
        assert other.tobytes() == first.tobytes()
    # What the package writes is what the command writes for the same file.
    assert vizir.open(first.tobytes()).tobytes() == first.tobytes()
    if depth <= 8:
        assert first.palette.shape == (1 << depth, 4)
        table = np.frombuffer(data[54:54 + 4 * (1 << depth)], np.uint8).reshape(-1, 4)
        assert np.array_equal(first.palette, table)
    else:
        assert first.palette is None


def test_truncated_pixel_data_loads_with_missing_rows(write_bmp):
    img = vizir.open(write_bmp("short.bmp", 5, 10, 24, rows=4), allow_short=True)
    assert img.missing_rows == 6
    # Missing rows are the top six (rows are stored bottom-up) and are white.
    assert (img.to_rgb()[:6] == 255).all()


BROKEN = {
    "not-bmp": b"PK\x03\x04" + bytes(80),
    "short-header": bmp_bytes(4, 4)[:30],
    "rle8": bmp_bytes(4, 4, 8, compression=1),
    "top-down": bmp_bytes(4, -4, 24),
    "depth-3": bmp_bytes(4, 4, 3),
    "width-0": bmp_bytes(0, 4, 24),
}
# Forms that the extended rules read and only the strict ones refuse.
STRICT_ONLY = {"rle8", "top-down"}


@pytest.mark.parametrize("name", sorted(BROKEN))
def test_refusals_raise_load_error_with_the_commands_reason(cli, tmp_path, name):
    path = tmp_path / f"{name}.bmp"
    path.write_bytes(BROKEN[name])
    strict = name in STRICT_ONLY
    expected = cli_reason(cli, path, tmp_path, *(["--strict"] if strict else []))
    # As the command prints it after "vizir: ": the file and the reason; content has no name.
    for source, text in ((path, f"{path}: {expected}"), (str(path), f"{path}: {expected}"),
                         (BROKEN[name], expected)):
        with pytest.raises(vizir.LoadError) as caught:
            vizir.open(source, strict=strict)
        error = caught.value
        assert isinstance(error, OSError)
        assert error.errno is None and error.filename is None
        assert error.reason == expected and str(error) == text
        assert error.source == (source if source is not BROKEN[name] else None)
        # As a worker process sends it back.
        assert str(pickle.loads(pickle.dumps(error))) == text
    with pytest.raises(vizir.LoadError) as caught:
        vizir.highlight(path, tmp_path / "out.bmp", percent=150, strict=strict)
    assert caught.value.reason == expected and str(caught.value) == f"{path}: {expected}"
    assert not (tmp_path / "out.bmp").exists()


def test_system_errors_carry_errno_and_the_file_name(cli, tmp_path):
    (tmp_path / "folder.bmp").mkdir()
    for name, code in (("missing.bmp", errno.ENOENT), ("folder.bmp", errno.EISDIR)):
        path = tmp_path / name
        with pytest.raises(vizir.LoadError) as caught:
            vizir.open(path)
        assert caught.value.errno == code, name
        assert caught.value.filename == path and caught.value.source == path
        assert caught.value.reason == cli_reason(cli, path, tmp_path)
        assert str(caught.value) == f"{path}: {os.strerror(code)}"
        assert str(pickle.loads(pickle.dumps(caught.value))) == str(caught.value)
    # One made by other code reads as any OSError.
    assert str(vizir.LoadError("made here")) == "made here"
    assert str(vizir.LoadError(errno.EIO, "I/O error", "x")) == "[Errno 5] I/O error: 'x'"
    img = vizir.from_array(np.zeros((2, 2), np.uint8))
    for target, code in ((tmp_path / "no" / "such" / "dir.bmp", errno.ENOENT),
                         (tmp_path, errno.EISDIR)):
        with pytest.raises(vizir.SaveError) as caught:
            img.save(target)
        assert caught.value.errno == code
        assert caught.value.reason == os.strerror(code)
        assert isinstance(caught.value, OSError)


def test_max_pixels_limits_loads(write_bmp):
    path = write_bmp("big.bmp", 100, 100, 24)
    with pytest.raises(vizir.LoadError) as caught:
        vizir.open(path, max_pixels=9999)
    assert caught.value.code == "TooManyPixels"
    assert vizir.open(path, max_pixels=10000, strict=True).width == 100


# --- highlight -----------------------------------------------------------------------------

HIGHLIGHTS = [
    dict(percent=160),
    dict(x=3, y=2, x_span=5, y_span=4, percent=40),
    dict(x=10, percent=250),
    dict(x=-3, y=4, y_span=0, percent=0),
]


def _cli_args(kwargs):
    names = {"x": "--x", "y": "--y", "x_span": "--x-span", "y_span": "--y-span",
             "percent": "--percent"}
    return [item for key, value in kwargs.items() for item in (names[key], value)]


@pytest.mark.parametrize("depth", DEPTHS)
@pytest.mark.parametrize("kwargs", HIGHLIGHTS, ids=str)
def test_highlight_writes_the_commands_bytes(cli, tmp_path, depth, kwargs):
    data = bmp_bytes(17, 11, depth, compression=3 if depth == 16 else 0, seed=depth + 7)
    source = tmp_path / "in.bmp"
    source.write_bytes(data)
    cli("highlight", source, tmp_path / "cli.bmp", *_cli_args(kwargs))
    expected = (tmp_path / "cli.bmp").read_bytes()
    assert vizir.highlight(source, tmp_path / "a.bmp", **kwargs) is None
    assert (tmp_path / "a.bmp").read_bytes() == expected
    vizir.highlight(data, tmp_path / "b.bmp", **kwargs)
    assert (tmp_path / "b.bmp").read_bytes() == expected
    assert vizir.highlight(source, None, **kwargs) == expected
    assert vizir.highlight(data, None, **kwargs) == expected


def _in_child(code, *args, timeout=30, address_space=2 << 30):
    """The standard output of `code` run by a new interpreter that imports this vizir, with
    `args` as sys.argv[1:]. A call that does not return fails the test after `timeout`
    seconds instead of hanging it, and one that reads without end runs out of the
    `address_space` (bytes) it may have instead of the machine's memory."""
    package_root = os.path.dirname(os.path.dirname(vizir.__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [package_root, *filter(None, [os.environ.get("PYTHONPATH")])]))

    def limit():
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

    try:
        done = subprocess.run([sys.executable, "-c", code, *map(str, args)], env=env,
                              capture_output=True, timeout=timeout,
                              preexec_fn=limit)
    except subprocess.TimeoutExpired:
        pytest.fail(f"no result after {timeout} s from: {code}")
    assert done.returncode == 0, done.stderr.decode()
    return done.stdout.decode()


class FifoWriter:
    """A thread that writes `data` into the FIFO `path` once a reader opens it, then, when
    `endless`, zeros until the reader closes its end."""

    def __init__(self, path, data, endless=False):
        self.path = path
        self.thread = threading.Thread(target=self._write, args=(data, endless), daemon=True)

    def _write(self, data, endless):
        try:
            with open(self.path, "wb", buffering=0) as pipe:
                pipe.write(data)
                while endless:
                    pipe.write(bytes(1 << 16))
        except BrokenPipeError:
            pass  # the reader has what it wanted

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        # A reader that never came (or left early) is stood in for, so that the thread ends.
        os.close(os.open(self.path, os.O_RDONLY | os.O_NONBLOCK))
        self.thread.join(30)


def rle8_bytes(width, height):
    """A run-length 8-bit file: one run a row, each ending its line, then the end of the
    bitmap."""
    runs = b"".join(bytes([width, 3 + y, 0, 0]) for y in range(height)) + b"\0\1"
    return bmp_bytes(width, height, 8, compression=1, pixel_bytes=runs)


HIGHLIGHT_CHILD = """
import hashlib, sys, vizir
try:
    data = vizir.highlight(sys.argv[1], None, x=1, percent=140, strict=sys.argv[2] == "strict")
    print(hashlib.sha256(data).hexdigest())
except vizir.LoadError as error:
    print(error.code, error.reason)
"""

# Files that a FIFO delivers followed by zeros without end: the result is there as soon as the
# rows the headers describe have been read.
BOUNDED_INPUTS = {
    "2 x 2 at 24 bits": bmp_bytes(2, 2, 24, seed=1),
    "8 bits": bmp_bytes(7, 5, 8, seed=2),
    "1 bit": bmp_bytes(33, 3, 1, seed=3),
    "16 bits": bmp_bytes(5, 4, 16, compression=3, seed=4),
    "top-down": bmp_bytes(6, -3, 24, seed=5),
    "run-length": rle8_bytes(9, 4),
}


@pytest.mark.parametrize("name", sorted(BOUNDED_INPUTS))
def test_highlight_into_bytes_reads_no_further_than_the_headers_say(tmp_path, name):
    data = BOUNDED_INPUTS[name]
    expected = hashlib.sha256(vizir.highlight(data, None, x=1, percent=140)).hexdigest()
    fifo = tmp_path / "endless.bmp"
    os.mkfifo(fifo)
    with FifoWriter(fifo, data, endless=True):
        assert _in_child(HIGHLIGHT_CHILD, fifo, "extended").strip() == expected
    # A regular file with a lot after the image gives the same bytes.
    padded = tmp_path / "padded.bmp"
    with open(padded, "wb") as out:
        out.write(data)
        out.truncate(len(data) + (64 << 20))
    assert hashlib.sha256(vizir.highlight(padded, None, x=1, percent=140)).hexdigest() == expected


@pytest.mark.skipif(not os.path.exists("/dev/zero"), reason="no /dev/zero on this system")
@pytest.mark.parametrize("rules", ["extended", "strict"])
def test_highlight_into_bytes_refuses_an_endless_device_at_once(cli, tmp_path, rules):
    expected = cli_reason(cli, "/dev/zero", tmp_path, *(["--strict"] if rules == "strict" else []))
    # Reading the device to its end would take all the memory the child may have.
    out = _in_child(HIGHLIGHT_CHILD, "/dev/zero", rules)
    assert out.strip() == f"NotBmp {expected}"


def test_highlight_warns_about_truncated_files_and_needs_percent(write_bmp, tmp_path):
    path = write_bmp("short.bmp", 5, 10, 24, rows=3)
    with pytest.warns(vizir.TruncatedWarning, match="7 of 10 rows missing"):
        vizir.highlight(path, tmp_path / "out.bmp", percent=120, allow_short=True)
    assert vizir.open(tmp_path / "out.bmp").height == 10
    with pytest.raises(TypeError):
        vizir.highlight(path, tmp_path / "out.bmp")
    with pytest.raises(TypeError):
        vizir.highlight(path, tmp_path / "out.bmp", 0, 0, percent=120)


# --- editing operations against the command ------------------------------------------------

def test_rescale_convert_and_dpi_match_the_command(cli, write_bmp, tmp_path):
    source = write_bmp("in.bmp", 31, 17, 24, seed=5)
    cases = [
        (("rescale", source, "r.bmp", "--mode", "P", "--amount", 150),
         lambda img: img.rescale("P", 150)),
        (("rescale", source, "r.bmp", "--mode", "w", "--amount", 12),
         lambda img: img.rescale("w", 12)),
        (("rescale", source, "r.bmp", "--mode", "F", "--amount", 40),
         lambda img: img.rescale("F", 40)),
        (("convert", source, "r.bmp", "--depth", 8), lambda img: img.convert(8)),
        (("convert", source, "r.bmp", "--depth", 4, "--gray"),
         lambda img: img.convert(4, gray=True)),
        (("convert", source, "r.bmp", "--depth", 16), lambda img: img.convert(16)),
        (("convert", source, "r.bmp", "--depth", 32, "--dpi", "300,72"),
         lambda img: (img.convert(32), img.set_dpi(300, 72))),
    ]
    for args, operation in cases:
        target = tmp_path / "r.bmp"
        cli(*[tmp_path / a if a == "r.bmp" else a for a in args])
        img = vizir.open(source)
        operation(img)
        assert img.tobytes() == target.read_bytes(), args
    img = vizir.open(source)
    img.set_dpi(300, 72)
    assert img.dpi == (299, 71) or img.dpi == (300, 72)
    assert img.dpi == vizir.open(img.tobytes()).dpi


def test_paste_matches_the_command(cli, write_bmp, tmp_path):
    src = write_bmp("src.bmp", 12, 9, 24, seed=1)
    dst = write_bmp("dst.bmp", 20, 15, 8, seed=2)
    # A key colour that occurs in the source.
    key = tuple(int(c) for c in vizir.open(src).to_rgb()[2, 3])
    cases = [
        ({}, []),
        (dict(left=2, right=9, top=7, bottom=1, to_x=15, to_y=-2),
         ["--left", 2, "--right", 9, "--top", 7, "--bottom", 1, "--to-x", 15, "--to-y", -2]),
        (dict(key=key, to_x=3), ["--key", ",".join(map(str, key)), "--to-x", 3]),
    ]
    for kwargs, args in cases:
        cli("paste", src, dst, tmp_path / "cli.bmp", *args)
        destination = vizir.open(dst)
        vizir.paste(vizir.open(src), destination, **kwargs)
        assert destination.tobytes() == (tmp_path / "cli.bmp").read_bytes(), kwargs
    with pytest.raises(ValueError):
        vizir.paste(vizir.open(src), vizir.open(dst), key=(0, 0, 256))


# Blocks that overlap where they land, so that a copy without a buffer reads pixels it has
# already written.
SELF_PASTES = [
    dict(to_x=3, to_y=2),
    dict(left=4, to_x=1, to_y=3),
    dict(left=2, right=14, top=9, bottom=1, to_x=5, to_y=4),
    dict(key="the colour of pixel (6, 4)", to_x=1, to_y=1),
]


def _paste_args(kwargs):
    args = []
    for name, value in kwargs.items():
        value = ",".join(map(str, value)) if name == "key" else value
        args += ["--" + name.replace("_", "-"), value]
    return args


@pytest.mark.parametrize("kwargs", SELF_PASTES, ids=str)
def test_pasting_an_image_into_itself_copies_it_first(cli, write_bmp, tmp_path, kwargs):
    path = write_bmp("self.bmp", 20, 15, 24, seed=11)
    if "key" in kwargs:
        kwargs = dict(kwargs, key=tuple(int(c) for c in vizir.open(path).to_rgb()[4, 6]))
    cli("paste", path, path, tmp_path / "cli.bmp", *_paste_args(kwargs))
    img = vizir.open(path)
    vizir.paste(img, img, **kwargs)
    assert img.tobytes() == (tmp_path / "cli.bmp").read_bytes()
    # The same as pasting from a copy; the image's unset resolution stays unset.
    unset = vizir.from_array(vizir.open(path).to_rgb())
    reference = vizir.from_array(vizir.open(path).to_rgb())
    vizir.paste(unset, unset, **kwargs)
    vizir.paste(reference.copy(), reference, **kwargs)
    assert np.array_equal(unset.pixels, reference.pixels)
    assert unset.pels_per_meter == (0, 0)


def test_copy_is_independent(write_bmp):
    img = vizir.open(write_bmp("c.bmp", 6, 6, 8))
    copy = img.copy()
    copy.pixels[:] = 0
    assert img.pixels.any() and not copy.pixels.any()
    assert copy.bit_depth == 8 and np.array_equal(copy.palette, img.palette)


def test_usage_errors(write_bmp):
    img = vizir.open(write_bmp("u.bmp", 4, 4, 24))
    for call, error in [
        (lambda: img.rescale("Q", 50), ValueError),
        (lambda: img.rescale("PP", 50), ValueError),
        (lambda: img.rescale("P", 100000, max_pixels=1000), ValueError),
        (lambda: img.convert(7), ValueError),
        (lambda: img.convert(24, gray=True), ValueError),
        (lambda: vizir.from_array(np.zeros((2, 2, 3), np.float32)), TypeError),
        (lambda: vizir.from_array(np.zeros((2, 2, 3), np.uint8), channels="RGBA"), ValueError),
        (lambda: vizir.from_array(np.zeros((2, 2, 5), np.uint8)), ValueError),
        (lambda: vizir.from_array(np.zeros((0, 2), np.uint8)), ValueError),
        (lambda: vizir.from_array(np.zeros((2, 2), np.uint8), bit_depth=12), ValueError),
        (lambda: vizir.from_array(np.zeros((2, 2), np.uint8), palette=np.zeros((2, 3), np.uint8)),
         ValueError),
        (lambda: vizir.from_array(np.zeros((2, 2), np.uint8), bit_depth=1,
                                  palette=np.zeros((3, 3), np.uint8)), ValueError),
        (lambda: vizir.open(12), TypeError),
    ]:
        with pytest.raises(error):
            call()
    assert (img.width, img.height, img.bit_depth) == (4, 4, 24)


# --- from_array ----------------------------------------------------------------------------

def test_from_array_channel_orders_and_palette():
    rng = np.random.default_rng(9)
    rgba = rng.integers(0, 256, (5, 8, 4), dtype=np.uint8)
    rgb = np.ascontiguousarray(rgba[..., :3])
    for array, channels in [(rgb, "RGB"), (rgb[..., ::-1], "BGR"), (rgba, "RGBA"),
                            (rgba[..., [2, 1, 0, 3]], "BGRA")]:
        img = vizir.from_array(array, bit_depth=32, channels=channels)
        assert np.array_equal(img.to_rgb(), rgb), channels
        expected_alpha = rgba[..., 3] if len(channels) == 4 else 0
        assert np.array_equal(img.pixels[..., 3], np.broadcast_to(expected_alpha, (5, 8)))
        assert np.array_equal(img.to_array(channels), array)
    gray = vizir.from_array(rgb[..., 0])
    assert np.array_equal(gray.to_rgb(), np.repeat(rgb[..., :1], 3, axis=2))
    # A non-contiguous view goes in as its values.
    assert np.array_equal(vizir.from_array(rgb[::2, ::3]).to_rgb(), rgb[::2, ::3])
    palette = np.array([[255, 0, 0], [0, 0, 255]], np.uint8)  # RGB order, as channels says
    two = vizir.from_array(np.zeros((2, 2), np.uint8), bit_depth=1, palette=palette)
    assert two.palette.tolist() == [[0, 0, 255, 0], [255, 0, 0, 0]]


def _overcommits():
    try:
        return Path("/proc/sys/vm/overcommit_memory").read_text().strip() == "1"
    except OSError:
        return False


def _broadcast(shape, value=0):
    return np.broadcast_to(np.full((1,) * len(shape), value, np.uint8), shape)


# Arrays that claim far more bytes than any memory holds, as broadcasting makes them: no
# contiguous copy is attempted, so the refusal comes before anything is allocated. Rows marked
# True rely on the system refusing a grid of terabytes, which it does unless it overcommits;
# the grid of the largest sides is more than an address space holds.
HUGE_ARRAYS = [
    ("2^40 pixels", lambda: dict(array=_broadcast((1 << 20, 1 << 20, 3))), MemoryError, True),
    ("2^40 pixels with alpha", lambda: dict(array=_broadcast((1 << 20, 1 << 20, 4)),
                                            channels="BGRA"), MemoryError, True),
    ("sides of 2^31 - 1", lambda: dict(array=_broadcast(((1 << 31) - 1, (1 << 31) - 1))),
     MemoryError, False),
    ("a side of 2^31", lambda: dict(array=_broadcast((1 << 31, 1, 3))), ValueError, False),
    ("a palette of 2^40 entries", lambda: dict(array=np.zeros((2, 2), np.uint8), bit_depth=8,
                                               palette=_broadcast((1 << 40, 3))),
     ValueError, False),
    ("a palette of 2^40 x 4", lambda: dict(array=np.zeros((2, 2), np.uint8), bit_depth=1,
                                           palette=_broadcast((1 << 40, 4))), ValueError, False),
]


@pytest.mark.parametrize("name, arguments, error, needs_refusal", HUGE_ARRAYS,
                         ids=[row[0] for row in HUGE_ARRAYS])
def test_from_array_refuses_arrays_no_memory_or_bmp_holds(name, arguments, error,
                                                          needs_refusal):
    if needs_refusal and _overcommits():
        pytest.skip("vm.overcommit_memory is 1: the system would hand out a grid of terabytes")
    with pytest.raises(error):
        vizir.from_array(**arguments())


def test_from_array_reads_any_strides():
    rng = np.random.default_rng(21)
    rgba = rng.integers(0, 256, (6, 9, 4), dtype=np.uint8)
    cases = [
        (_broadcast((5, 7, 3), 77), "RGB"),
        (np.broadcast_to(rgba[0, 0, :3], (4, 8, 3)), "RGB"),
        (np.broadcast_to(rgba[:, :1, :3], (6, 5, 3)), "BGR"),
        (rgba[::-1, ::-2], "RGBA"),
        (np.asfortranarray(rgba[..., :3]), "RGB"),
        (rgba[..., 0].T, "RGB"),
        (np.broadcast_to(rgba[:1, :, 0], (3, 9)), "RGB"),
    ]
    for array, channels in cases:
        expected = np.ascontiguousarray(array)
        img = vizir.from_array(array, bit_depth=32, channels=channels)
        if expected.ndim == 2:
            assert np.array_equal(img.to_rgb(), np.repeat(expected[..., None], 3, axis=2))
        else:
            assert np.array_equal(img.to_array(channels), expected), (array.strides, channels)
    # Palettes too: a broadcast one, and one read backwards through a column view.
    table = rng.integers(0, 256, (16, 4), dtype=np.uint8)
    for palette in (_broadcast((16, 3), 9), table[::-1, :3], table[::-1]):
        img = vizir.from_array(np.zeros((2, 2), np.uint8), bit_depth=4, palette=palette)
        expected = np.zeros((16, 4), np.uint8)
        expected[:, :3] = np.ascontiguousarray(palette)[:, 2::-1]
        if palette.shape[1] == 4:
            expected[:, 3] = palette[:, 3]
        assert np.array_equal(img.palette, expected)


# --- info ----------------------------------------------------------------------------------

def test_info_is_the_commands_json(cli, tmp_path):
    files = {"good.bmp": bmp_bytes(9, 4, 8), "short.bmp": bmp_bytes(9, 4, 24, rows=1),
             "rle.bmp": bmp_bytes(9, 4, 8, compression=1), "empty.bmp": b"", "text.bmp": b"hi",
             # Fields the file does not hold are None; another format is named.
             "cut.bmp": bmp_bytes(9, 4, 8)[:18], "logo.bmp": b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"}
    for name, data in files.items():
        path = tmp_path / name
        path.write_bytes(data)
        for rules, strict in ((), False), (("--strict",), True):
            expected = json.loads(cli(*rules, "info", path, "--json").stdout)
            # The command adds the file's form and the other rules' outcome.
            for key in ("rules", "form", "strict", "extended"):
                expected.pop(key, None)
            assert vizir.info(path, strict=strict) == expected, (name, rules)
    cut = vizir.info(tmp_path / "cut.bmp")
    assert cut["infoHeader"]["biSize"] == 40 and cut["infoHeader"]["biPlanes"] is None
    assert cut["fileBitDepth"] is None and cut["format"] is None
    logo = vizir.info(tmp_path / "logo.bmp")
    assert logo["format"] == "PNG" and logo["fileHeader"]["bfType"] is None
    assert logo["load"]["reason"] == "a PNG file, not a BMP file"
    with pytest.raises(FileNotFoundError):
        vizir.info(tmp_path / "missing.bmp")
    with pytest.raises(IsADirectoryError):
        vizir.info(tmp_path)


INFO_CHILD = """
import json, sys, threading, vizir
path, data = sys.argv[1], bytes.fromhex(sys.argv[2])
if sys.argv[3] == "thread":
    def write():
        with open(path, "wb") as pipe:
            pipe.write(data)
    threading.Thread(target=write, daemon=True).start()
print(json.dumps(vizir.info(path, strict=True)))
"""


@pytest.mark.parametrize("writer", ["process", "thread"])
@pytest.mark.parametrize("name, data", [("good", bmp_bytes(9, 4, 8)),
                                        ("short", bmp_bytes(9, 4, 24, rows=1)),
                                        ("text", b"hi")], ids=["good", "short", "text"])
def test_info_opens_a_fifo_once(tmp_path, name, data, writer):
    # The writer writes once and closes, so a second open of the FIFO would wait for ever;
    # a writer on a thread of the same process also needs the GIL while the open waits.
    regular = tmp_path / "regular.bmp"
    regular.write_bytes(data)
    expected = dict(vizir.info(regular, strict=True))
    fifo = tmp_path / "fifo.bmp"
    os.mkfifo(fifo)
    if writer == "process":
        with FifoWriter(fifo, data):
            described = _in_child(INFO_CHILD, fifo, data.hex(), writer)
    else:
        described = _in_child(INFO_CHILD, fifo, data.hex(), writer)
    assert json.loads(described) == dict(expected, file=str(fifo))


@pytest.mark.skipif(not os.path.exists("/dev/zero"), reason="no /dev/zero on this system")
@pytest.mark.parametrize("strict", [False, True])
def test_info_on_an_endless_device_reads_only_its_headers(strict):
    code = "import json, sys, vizir; print(json.dumps(vizir.info('/dev/zero', strict=%s)))"
    described = json.loads(_in_child(code % strict))
    assert described["load"]["ok"] is False and described["load"]["reason"] == "not a BMP file"
    assert described["fileHeader"]["bfType"] == 0 and described["infoHeader"]["biSize"] == 0


# --- threads -------------------------------------------------------------------------------

def _in_thread(function):
    box = {}

    def run():
        try:
            box["value"] = function()
        except BaseException as error:  # handed to the caller
            box["error"] = error

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread, box


@pytest.mark.parametrize("operation", ["open", "highlight", "save"])
def test_blocking_io_releases_the_gil(tmp_path, operation):
    # The call blocks on a FIFO until this thread, which needs the GIL, serves the other end.
    fifo = tmp_path / "fifo.bmp"
    os.mkfifo(fifo)
    data = bmp_bytes(6, 5, 24, seed=4)
    img = vizir.open(data)
    expected = img.tobytes()
    calls = {
        "open": lambda: vizir.open(fifo).tobytes(),
        "highlight": lambda: vizir.highlight(fifo, None, percent=100),
        "save": lambda: img.save(fifo),
    }
    thread, box = _in_thread(calls[operation])
    if operation == "save":
        with open(fifo, "rb") as pipe:
            received = pipe.read()
        thread.join(30)
        assert received == expected
    else:
        with open(fifo, "wb") as pipe:
            pipe.write(data)
        thread.join(30)
        assert not thread.is_alive()
        assert box.get("value") == expected, box.get("error")


def test_threads_on_distinct_images_give_the_sequential_results():
    inputs = [bmp_bytes(64 + i, 48, DEPTHS[i % 6], compression=3 if DEPTHS[i % 6] == 16 else 0,
                        seed=i) for i in range(24)]

    def work(data):
        img = vizir.open(data)
        img.rescale("P", 130)
        img.convert(8)
        return vizir.highlight(data, None, x=3, percent=170) + img.tobytes()

    expected = [work(data) for data in inputs]
    from concurrent.futures import ThreadPoolExecutor

    with ThreadPoolExecutor(8) as pool:
        for _ in range(3):
            assert list(pool.map(work, inputs)) == expected


def test_images_pickle_as_their_file():
    import pickle

    img = vizir.from_array(np.arange(60, dtype=np.uint8).reshape(4, 5, 3), bit_depth=32)
    again = pickle.loads(pickle.dumps(img))
    assert again.tobytes() == img.tobytes()


def test_rescaling_releases_the_gil():
    # With a switch interval longer than the test, a thread waiting for the GIL only gets it
    # when the holder gives it up. A helper thread is woken just before the call and needs the
    # GIL to report: its report is there once the call returns only if the call released the
    # GIL while it computed. Several calls give the helper time to be scheduled; if the GIL
    # were held throughout, no number of calls would let it report. (A conversion only sets
    # the depth and the palette, in microseconds, too short for a woken thread to be scheduled
    # on one CPU; its nearest-colour matching runs in the save.)
    rng = np.random.default_rng(5)
    images = [vizir.from_array(rng.integers(0, 256, (1500, 1500, 3), dtype=np.uint8))
              for _ in range(6)]
    ready, go, reported = threading.Event(), threading.Event(), threading.Event()

    def helper():
        ready.set()
        go.wait()
        reported.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    thread = threading.Thread(target=helper, daemon=True)
    try:
        thread.start()
        ready.wait()  # the helper holds the GIL until it blocks in go.wait()
        go.set()  # runnable now, but it still needs the GIL
        seen = []
        for img in images:
            img.rescale("P", 150)
            seen.append(reported.is_set())
            if seen[-1]:
                break
    finally:
        sys.setswitchinterval(interval)
        go.set()
        thread.join(30)
    assert seen[-1], f"the helper thread never ran during {len(seen)} rescales"
    assert images[0].width == 2250
