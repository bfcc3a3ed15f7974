"""vizir next to Pillow and OpenCV: each reads what the other writes. Every file a peer decodes
here is one that vizir or the peer itself wrote, well-formed, which is what a peer reliably
reads; what vizir makes of damaged and unusual files is pinned by the C++ suite, not by any
peer. A failing assertion names the peer and its version."""

import io
import pickle
import re
import struct
from pathlib import Path

import numpy as np
import pytest

import vizir

PIL = pytest.importorskip("PIL.Image", reason="Pillow (python3-pil) is not installed")
cv2 = pytest.importorskip("cv2", reason="OpenCV (python3-opencv) is not installed")

RNG = np.random.default_rng(12)
RGBA = RNG.integers(0, 256, (37, 53, 4), dtype=np.uint8)  # odd sizes: rows need fill bytes


PILLOW = f"Pillow {PIL.__version__}"
OPENCV = f"OpenCV {cv2.__version__}"


def peers_decode(data):
    """{peer name and version: the file as that peer reads it, in RGB order}."""
    pillow = np.asarray(PIL.open(io.BytesIO(data)).convert("RGB"))
    opencv = cv2.imdecode(np.frombuffer(data, np.uint8), cv2.IMREAD_COLOR)
    assert opencv is not None, f"{OPENCV} did not decode a file vizir wrote"
    return {PILLOW: pillow, OPENCV: opencv[..., ::-1]}


@pytest.mark.parametrize("depth", [1, 4, 8, 16, 24, 32])
def test_peers_read_what_vizir_writes(depth):
    img = vizir.from_array(RGBA, bit_depth=depth, channels="RGBA")
    data = img.tobytes()
    ours = vizir.open(data).to_rgb()
    if depth >= 24:
        assert np.array_equal(ours, RGBA[..., :3])
    for name, peer in peers_decode(data).items():
        assert peer.shape == ours.shape, name
        if depth == 16:
            # Decoders widen 5-6-5 fields differently; the stored top five bits agree.
            assert np.array_equal(peer >> 3, ours >> 3), name
        else:
            assert np.array_equal(peer, ours), name


def test_gray_palettes_reach_the_peers():
    gray = RNG.integers(0, 256, (20, 30), dtype=np.uint8)
    img = vizir.from_array(gray, bit_depth=8)
    img.convert(8, gray=True)
    for name, peer in peers_decode(img.tobytes()).items():
        assert np.array_equal(peer[..., 0], gray), name


@pytest.mark.parametrize("depth", [24, 32])
def test_pillow_arrays_go_in_and_come_out_unchanged(depth):
    for mode, channels in (("RGB", "RGB"), ("RGBA", "RGBA")):
        picture = PIL.fromarray(RGBA[..., : len(mode)].copy(), mode)
        array = np.asarray(picture)
        img = vizir.from_array(array, bit_depth=depth, channels=channels)
        assert np.array_equal(img.to_array(channels)[..., :3], array[..., :3])
        back = np.asarray(PIL.open(io.BytesIO(img.tobytes())).convert(mode))
        assert np.array_equal(back[..., :3], array[..., :3]), PILLOW
        if depth == 32 and channels == "RGBA":
            # The fourth byte of a 32-bit pixel is kept by vizir itself.
            assert np.array_equal(vizir.open(img.tobytes()).to_array("RGBA"), array)


@pytest.mark.parametrize("depth", [24, 32])
def test_opencv_arrays_go_in_and_come_out_unchanged(tmp_path, depth):
    bgr = np.ascontiguousarray(RGBA[..., 2::-1])
    img = vizir.from_array(bgr, bit_depth=depth, channels="BGR")
    path = tmp_path / "cv.bmp"
    img.save(path)
    assert np.array_equal(cv2.imread(str(path), cv2.IMREAD_COLOR), bgr), OPENCV
    bgra = np.ascontiguousarray(RGBA[..., [2, 1, 0, 3]])
    img = vizir.from_array(bgra, bit_depth=depth, channels="BGRA")
    assert np.array_equal(img.to_array("BGRA")[..., :3], bgr)
    decoded = cv2.imdecode(np.frombuffer(img.tobytes(), np.uint8), cv2.IMREAD_COLOR)
    assert np.array_equal(decoded, bgr), OPENCV
    # And a file OpenCV writes opens in vizir with the same pixels.
    ok, encoded = cv2.imencode(".bmp", bgr)
    assert ok, f"{OPENCV} did not encode a BMP file"
    assert np.array_equal(vizir.open(encoded.tobytes()).to_array("BGR"), bgr)


def test_view_writes_show_up_for_the_peers(tmp_path):
    img = vizir.from_array(RGBA[..., :3].copy())
    view = img.pixels
    view[5:9, 10:20] = (0, 0, 255, 0)  # a red block, written through the BGRA view
    path = tmp_path / "edited.bmp"
    img.save(path)
    expected = RGBA[..., :3].copy()
    expected[5:9, 10:20] = (255, 0, 0)
    assert np.array_equal(np.asarray(PIL.open(path).convert("RGB")), expected), PILLOW
    assert np.array_equal(cv2.imread(str(path))[..., ::-1], expected), OPENCV


@pytest.mark.parametrize("depth", [1, 8, 24, 32])
def test_numpy_arrays_of_images_are_what_pillow_takes(depth):
    if depth == 32:
        img = vizir.from_array(RGBA, bit_depth=depth, channels="RGBA")
    else:
        img = vizir.open(vizir.from_array(RGBA[..., :3].copy(), bit_depth=depth).tobytes())
    array = np.asarray(img)
    picture = PIL.fromarray(array)
    assert picture.mode == ("RGBA" if depth == 32 else "RGB"), PILLOW
    assert np.array_equal(np.asarray(picture), array), PILLOW
    if depth == 32:
        assert np.array_equal(array, RGBA)
    # Back from Pillow unchanged, at the same depth.
    again = vizir.from_array(np.asarray(picture), bit_depth=depth, channels=picture.mode)
    assert np.array_equal(np.asarray(again), array)
    # The view is the grid's blue, green, red, alpha: taken as RGBA, red and blue swap.
    wrong = np.asarray(PIL.fromarray(img.pixels))
    assert np.array_equal(wrong[..., 2::-1], img.to_rgb()), PILLOW
    if depth < 32:
        assert (wrong[..., 3] == 0).all(), PILLOW  # a file without alpha: fully transparent


def test_numpy_arrays_of_32_bit_images_without_alpha_are_opaque():
    img = vizir.from_array(RGBA[..., :3].copy(), bit_depth=32)
    picture = PIL.fromarray(np.asarray(img))
    assert picture.mode == "RGBA" and picture.getextrema()[3] == (255, 255), PILLOW
    assert np.array_equal(np.asarray(picture.convert("RGB")), RGBA[..., :3]), PILLOW


def test_the_python_guide_runs(tmp_path, monkeypatch):
    """Each python block of docs/python.md runs as written, in a folder holding photo.bmp and
    photo.png (the bundled sample)."""
    repo = Path(__file__).resolve().parents[2]
    guide = repo / "docs" / "python.md"
    sample = repo / "examples" / "sample.bmp"
    if not guide.exists() or not sample.exists():
        pytest.skip(f"{guide} or {sample} is not there (the tests run outside the checkout)")
    (tmp_path / "photo.bmp").write_bytes(sample.read_bytes())
    PIL.open(sample).save(tmp_path / "photo.png")
    monkeypatch.chdir(tmp_path)
    blocks = re.findall(r"^```python\n(.*?)^```", guide.read_text(encoding="utf-8"),
                        re.S | re.M)
    assert blocks, f"no python block in {guide}"
    for number, code in enumerate(blocks, 1):
        exec(compile(code, f"{guide} block {number}", "exec"), {})
def test_alpha_reaches_the_peers_once_marked():
    img = vizir.from_array(RGBA, bit_depth=32, channels="RGBA")
    assert not img.has_alpha
    plain = img.tobytes()
    assert struct.unpack_from("<I", plain, 14)[0] == 40
    assert PIL.open(io.BytesIO(plain)).mode == "RGB", PILLOW

    img.has_alpha = True
    data = img.tobytes()
    assert struct.unpack_from("<IiiHHI", data, 14) == (124, 53, 37, 1, 32, 3)
    assert struct.unpack_from("<4I", data, 54) == (0xFF0000, 0xFF00, 0xFF, 0xFF000000)
    assert data[138:] == plain[54:]  # the same rows after the longer header
    picture = PIL.open(io.BytesIO(data))
    assert picture.mode == "RGBA", PILLOW
    assert np.array_equal(np.asarray(picture), RGBA), PILLOW
    decoded = cv2.imdecode(np.frombuffer(data, np.uint8), cv2.IMREAD_UNCHANGED)
    if decoded is None or decoded.shape != (37, 53, 4):
        print(f"{OPENCV} reads no alpha from the file:",
              None if decoded is None else decoded.shape)
        assert decoded is not None and np.array_equal(decoded[..., :3], RGBA[..., 2::-1]), OPENCV
    else:
        assert np.array_equal(decoded, RGBA[..., [2, 1, 0, 3]]), OPENCV

    # The file reads back marked, with its alpha; what keeps the mark and what drops it.
    back = vizir.open(data)
    assert back.has_alpha and np.array_equal(back.to_array("RGBA"), RGBA)
    assert pickle.loads(pickle.dumps(back)).has_alpha
    assert back.copy().has_alpha
    assert pickle.loads(pickle.dumps(back)).tobytes() == data
    back.convert(24)
    assert not back.has_alpha
    back.convert(32)
    assert struct.unpack_from("<I", back.tobytes(), 14)[0] == 40
    scaled = vizir.open(data)
    scaled.rescale("P", 100)
    assert not scaled.has_alpha and scaled.bit_depth == 24


def test_a_paste_keeps_alpha_only_from_a_source_with_alpha():
    marked = vizir.from_array(RGBA, bit_depth=32, channels="RGBA")
    marked.has_alpha = True
    other = marked.copy()
    vizir.paste(other, marked, to_x=5)
    assert marked.has_alpha
    picture = PIL.open(io.BytesIO(marked.tobytes()))
    assert picture.mode == "RGBA", PILLOW
    expected = RGBA.copy()
    expected[:, 5:] = RGBA[:, : 53 - 5]
    assert np.array_equal(np.asarray(picture), expected), PILLOW
    opaque = vizir.from_array(RGBA[..., :3].copy())
    vizir.paste(opaque, marked)
    assert not marked.has_alpha
    assert PIL.open(io.BytesIO(marked.tobytes())).mode == "RGB", PILLOW
