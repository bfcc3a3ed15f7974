"""One Image used from several threads at once: every method may race every other, and the
outcome is some order of the calls, never a crash or a damaged heap. These tests also run
against a build of the module with AddressSanitizer (.ci/python.sh), which reports a read of
freed memory that a release build may survive."""

import threading

import numpy as np
import pytest

import vizir
from conftest import bmp_bytes

ROUNDS = 60
SIZES = [(480, 400), (200, 720), (960, 160)]


def _image(bit_depth=24, size=SIZES[0]):
    return vizir.open(bmp_bytes(*size, bit_depth, seed=3))


def _race(*workers, rounds=ROUNDS):
    """Runs every worker `rounds` times on its own thread, all started together; returns what
    they raised (nothing is expected)."""
    start = threading.Barrier(len(workers))
    errors = []

    def loop(work):
        try:
            start.wait()
            for i in range(rounds):
                work(i)
        except BaseException as error:  # handed to the caller
            errors.append(error)

    threads = [threading.Thread(target=loop, args=(w,), daemon=True) for w in workers]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(120)
    assert not any(t.is_alive() for t in threads), "a thread is still running: a deadlock?"
    return errors


def _rescale(img):
    def work(i):
        width, height = SIZES[i % len(SIZES)]
        img.rescale("W", width)
    return work


def _convert(img):
    def work(i):
        depth = [1, 4, 8, 16, 24, 32][i % 6]
        img.convert(depth, gray=depth <= 8 and i % 2 == 0)
    return work


def _check_file(data):
    """A file the image could have been at some moment: it loads, whole."""
    again = vizir.open(data)
    assert again.missing_rows == 0
    assert again.bit_depth in (1, 4, 8, 16, 24, 32)


def _tobytes(img):
    return lambda i: _check_file(img.tobytes())


def _save(tmp_path):
    def make(img):
        def work(i):
            path = tmp_path / f"s{threading.get_ident()}.bmp"
            img.save(path)
            _check_file(path.read_bytes())
        return work
    return make


def _palette(img):
    def work(i):
        palette = img.palette
        assert palette is None or (palette.shape[1] == 4 and palette.shape[0] in (2, 16, 256))
    return work


def _to_array(img):
    def work(i):
        array = img.to_array("RGBA" if i % 2 else "BGR")
        assert array.ndim == 3 and array.shape[2] in (3, 4)
    return work


def _pixels(img):
    def work(i):
        view = img.pixels
        view[0, 0] = (1, 2, 3, 4)  # writes go to whatever grid the view keeps alive
        assert int(view.sum()) >= 0
    return work


def _attributes(img):
    def work(i):
        assert img.width >= 1 and img.height >= 1
        assert img.dpi[0] > 0 and repr(img).startswith("<vizir.Image")
        img.set_dpi(72 + i, 300)
        assert img.pels_per_meter[1] > 0
    return work


def _copy(img):
    def work(i):
        copy = img.copy()
        assert copy.to_rgb().shape == (copy.height, copy.width, 3)
    return work


def _paste_into(img):
    other = vizir.from_array(np.full((30, 30, 3), 200, np.uint8))

    def work(i):
        vizir.paste(other, img, to_x=i % 7, to_y=i % 5)
        vizir.paste(img, other, to_x=-(i % 3))
        vizir.paste(img, img, left=1, to_x=2, to_y=1)
    return work


READERS = {"tobytes": _tobytes, "palette": _palette, "to_array": _to_array,
           "pixels": _pixels, "attributes": _attributes, "copy": _copy, "paste": _paste_into}
# A rescale takes a while on a large image; a conversion only swaps the palette, in
# microseconds, so its races need a small image and many rounds to meet.
WRITERS = {"rescale": (_rescale, SIZES[0], ROUNDS), "convert": (_convert, (24, 20), 1500)}


@pytest.mark.parametrize("writer", sorted(WRITERS))
@pytest.mark.parametrize("reader", sorted(READERS))
def test_a_writer_racing_a_reader_on_one_image(reader, writer):
    make, size, rounds = WRITERS[writer]
    img = _image(size=size)
    errors = _race(make(img), READERS[reader](img), READERS[reader](img), rounds=rounds)
    assert errors == []
    _check_file(img.tobytes())


def test_saves_race_rescales_and_conversions(tmp_path):
    img = _image()
    save = _save(tmp_path)
    errors = _race(_rescale(img), _convert(img), save(img), save(img), rounds=30)
    assert errors == []


def test_everything_at_once_on_one_image(tmp_path):
    img = _image(8)
    makers = [make for make, _, _ in WRITERS.values()] + [*READERS.values(), _save(tmp_path)]
    workers = [make(img) for make in makers]
    assert _race(*workers, rounds=25) == []
    _check_file(img.tobytes())


def test_two_images_pasted_into_each_other_from_two_threads():
    # Each call holds both images; taking them in opposite orders must not deadlock.
    a = vizir.from_array(np.full((64, 64, 3), 10, np.uint8))
    b = vizir.from_array(np.full((64, 64, 3), 20, np.uint8))
    errors = _race(lambda i: vizir.paste(a, b, to_x=i % 9),
                   lambda i: vizir.paste(b, a, to_y=i % 9),
                   lambda i: a.rescale("P", 100), rounds=200)
    assert errors == []
    assert (a.width, b.width) == (64, 64)


def test_a_serialised_order_gives_the_sequential_result():
    # Calls on one image from two threads take turns: with rescales to distinct widths racing
    # saves, every saved file is the image after some number of whole rescales.
    source = vizir.open(bmp_bytes(40, 30, 24, seed=8))
    expected = {}
    img = source.copy()
    expected[img.tobytes()] = 0
    for step in range(1, 9):
        img.rescale("W", 40 + step)
        expected[img.tobytes()] = step
    img = source.copy()
    seen = []
    errors = _race(lambda i: img.rescale("W", 41 + i) if i < 8 else None,
                   lambda i: seen.append(img.tobytes()), rounds=8)
    assert errors == []
    assert all(data in expected for data in seen)
