"""vizir.convert and vizir.rescale on files: the bytes `vizir convert` and `vizir rescale`
write, in each of the four forms (path or content in, path or bytes out), and the same
refusals as the rest of the module."""

import warnings

import pytest

import vizir
from conftest import bmp_bytes

# 37 pixels make rows with padding at every depth.
WIDE = bmp_bytes(37, 9, 24, seed=3)
INDEXED = bmp_bytes(37, 9, 8, seed=4)
SHORT = bmp_bytes(37, 9, 24, seed=5, rows=6)

# (name, input, function, keyword arguments, the vizir command and options for the same)
CASES = [
    ("streamed 24 to 8", WIDE, vizir.convert, {"depth": 8}, ["convert", "--depth", "8"]),
    ("grid 2-bit gray", INDEXED, vizir.convert, {"depth": 2, "gray": True},
     ["convert", "--depth", "2", "--gray"]),
    ("RLE8", INDEXED, vizir.convert, {"depth": 8, "compress": "rle"},
     ["convert", "--depth", "8", "--compress", "rle"]),
    ("RLE4 gray", WIDE, vizir.convert, {"depth": 4, "gray": True, "compress": "rle"},
     ["convert", "--depth", "4", "--gray", "--compress", "rle"]),
    ("dpi alone", INDEXED, vizir.convert, {"dpi": (300, 150)}, ["convert", "--dpi", "300,150"]),
    ("one dpi for both", WIDE, vizir.convert, {"depth": 16, "dpi": 72},
     ["convert", "--depth", "16", "--dpi", "72"]),
    ("rescale P 50", WIDE, vizir.rescale, {"mode": "P", "amount": 50},
     ["rescale", "--mode", "P", "--amount", "50"]),
    ("rescale W 100 from 8 bits", INDEXED, vizir.rescale, {"mode": "w", "amount": 100},
     ["rescale", "--mode", "w", "--amount", "100"]),
    ("short file allowed", SHORT, vizir.convert, {"depth": 8, "allow_short": True},
     ["--allow-short", "convert", "--depth", "8"]),
    ("short file under strict rules", SHORT, vizir.rescale,
     {"mode": "P", "amount": 200, "strict": True},
     ["--strict", "rescale", "--mode", "P", "--amount", "200"]),
]


def _four_forms(function, source, data, out, kwargs):
    """The results of path->path, path->bytes, bytes->path and bytes->bytes, as bytes, with
    the number of TruncatedWarnings each gave."""
    results = []
    for given in (source, data):
        for into in (out, None):
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                returned = function(given, into, **kwargs)
            warned = sum(issubclass(w.category, vizir.TruncatedWarning) for w in caught)
            if into is None:
                assert isinstance(returned, bytes)
            else:
                assert returned is None
                returned = out.read_bytes()
                out.unlink()
            results.append((returned, warned))
    return results


@pytest.mark.parametrize("name, data, function, kwargs, command", CASES,
                         ids=[case[0] for case in CASES])
def test_every_form_writes_the_commands_bytes(tmp_path, cli, name, data, function, kwargs,
                                              command):
    source = tmp_path / "in.bmp"
    source.write_bytes(data)
    expected = tmp_path / "cli.bmp"
    rules = [word for word in command if word in ("--allow-short", "--strict")]
    name, *options = [word for word in command if word not in rules]
    cli(*rules, name, source, expected, *options)
    wanted = expected.read_bytes()
    short = data is SHORT
    for got, warned in _four_forms(function, source, data, tmp_path / "out.bmp", kwargs):
        assert got == wanted
        assert warned == (1 if short else 0)


def test_a_short_file_is_refused_by_default_as_the_command_refuses_it(tmp_path, cli):
    source = tmp_path / "short.bmp"
    source.write_bytes(SHORT)
    out = tmp_path / "out.bmp"
    assert cli("convert", source, tmp_path / "cli.bmp", "--depth", "8", check=False).returncode
    for function, kwargs in ((vizir.convert, {"depth": 8}),
                             (vizir.rescale, {"mode": "P", "amount": 50})):
        for given, name in ((source, source), (SHORT, None)):
            for into in (out, None):
                with pytest.raises(vizir.LoadError) as error:
                    function(given, into, **kwargs)
                assert error.value.code == "ShortPixelData"
                assert error.value.source == name
                assert not out.exists()


# (keyword arguments of a request the operation does not do, the call)
BAD_REQUESTS = [
    ({"depth": 3}, vizir.convert),
    ({}, vizir.convert),
    ({"depth": 24, "gray": True}, vizir.convert),
    ({"depth": 24, "compress": "rle"}, vizir.convert),
    ({"depth": 8, "compress": "zip"}, vizir.convert),
    ({"depth": 8, "dpi": (1, 2, 3)}, vizir.convert),
    ({"mode": "Q", "amount": 50}, vizir.rescale),
    ({"mode": "PW", "amount": 50}, vizir.rescale),
]


@pytest.mark.parametrize("kwargs, function", BAD_REQUESTS,
                         ids=[f"{call.__name__} {kwargs}" for kwargs, call in BAD_REQUESTS])
def test_a_bad_request_is_a_value_error_before_anything_is_read(tmp_path, kwargs, function):
    # The source does not exist: a request refused first never gets to open it.
    with pytest.raises(ValueError):
        function(tmp_path / "missing.bmp", tmp_path / "out.bmp", **kwargs)
    assert not (tmp_path / "out.bmp").exists()


def test_unreadable_inputs_and_outputs_raise_the_modules_errors(tmp_path):
    png = tmp_path / "photo.bmp"
    png.write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(64))
    good = tmp_path / "good.bmp"
    good.write_bytes(WIDE)
    for function, kwargs in ((vizir.convert, {"depth": 8}),
                             (vizir.rescale, {"mode": "P", "amount": 50})):
        for into in (tmp_path / "out.bmp", None):
            with pytest.raises(vizir.LoadError) as error:
                function(png, into, **kwargs)
            assert error.value.code == "NotBmp" and error.value.source == png
            with pytest.raises(vizir.LoadError) as error:
                function(tmp_path / "missing.bmp", into, **kwargs)
            assert error.value.code == "CannotOpen"
        for given in (good, WIDE):
            with pytest.raises(vizir.SaveError):
                function(given, tmp_path / "no" / "such" / "folder" / "out.bmp", **kwargs)
    # 37 x 9 loads under 400 pixels; twice its size does not.
    for given in (good, WIDE):
        with pytest.raises(ValueError, match="more than 400 pixels"):
            vizir.rescale(given, tmp_path / "out.bmp", mode="P", amount=200, max_pixels=400)
    assert not (tmp_path / "out.bmp").exists()
