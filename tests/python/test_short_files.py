"""A file whose pixel data ends early: refused by default under extended rules, as the vizir
command refuses it; allow_short=True (or strict rules) loads it with its missing rows white."""

import json
import warnings

import pytest

import vizir
from conftest import bmp_bytes

REASON = "pixel data ends early: 3 of 10 rows missing"

# A 4 x 10 file holding its first 7 rows, at a depth with a palette and at one without.
SHORT = {depth: bmp_bytes(4, 10, depth, rows=7) for depth in (8, 24)}

# (keyword arguments, whether the file is refused, the vizir command's options for the same)
RULES = [
    ({}, True, []),
    ({"allow_short": True}, False, ["--allow-short"]),
    ({"strict": True}, False, ["--strict"]),
    ({"strict": True, "allow_short": True}, False, ["--strict", "--allow-short"]),
]


def _open_path(path, data, out, kwargs):
    return vizir.open(path, **kwargs).height


def _open_bytes(path, data, out, kwargs):
    return vizir.open(data, **kwargs).height


def _highlight_file_to_file(path, data, out, kwargs):
    return vizir.highlight(path, out, percent=150, **kwargs)


def _highlight_file_to_bytes(path, data, out, kwargs):
    return vizir.highlight(path, None, percent=150, **kwargs)


def _highlight_bytes_to_file(path, data, out, kwargs):
    return vizir.highlight(data, out, percent=150, **kwargs)


def _highlight_bytes_to_bytes(path, data, out, kwargs):
    return vizir.highlight(data, None, percent=150, **kwargs)


# (name, call, whether an accepted load warns with TruncatedWarning)
LOADS = [
    ("open a path", _open_path, False),
    ("open bytes", _open_bytes, False),
    ("highlight a file into a file", _highlight_file_to_file, True),
    ("highlight a file into bytes", _highlight_file_to_bytes, True),
    ("highlight bytes into a file", _highlight_bytes_to_file, True),
    ("highlight bytes into bytes", _highlight_bytes_to_bytes, True),
]


@pytest.mark.parametrize("depth", sorted(SHORT))
@pytest.mark.parametrize("kwargs, refused, _", RULES, ids=lambda v: str(v))
@pytest.mark.parametrize("name, call, warns", LOADS, ids=[load[0] for load in LOADS])
def test_every_load_follows_the_short_file_rules(tmp_path, depth, kwargs, refused, _, name,
                                                 call, warns):
    path = tmp_path / "short.bmp"
    path.write_bytes(SHORT[depth])
    out = tmp_path / "out.bmp"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if refused:
            with pytest.raises(vizir.LoadError) as error:
                call(path, SHORT[depth], out, kwargs)
            assert error.value.code == "ShortPixelData"
            assert error.value.reason == REASON and error.value.errno is None
        else:
            result = call(path, SHORT[depth], out, kwargs)
    truncated = [w for w in caught if issubclass(w.category, vizir.TruncatedWarning)]
    # A refusal is no warning; an accepted highlight warns once.
    assert len(truncated) == (1 if warns and not refused else 0), truncated
    if refused:
        # Nothing written: not the output, not a file beside it.
        assert sorted(p.name for p in tmp_path.iterdir()) == ["short.bmp"]
        return
    if out.exists():
        assert vizir.open(out).height == 10
    elif isinstance(result, bytes):
        assert vizir.open(result).height == 10
    else:
        assert result == 10
    assert path.read_bytes() == SHORT[depth]


def test_an_accepted_short_file_has_its_missing_rows_white():
    img = vizir.open(SHORT[24], allow_short=True)
    assert img.missing_rows == 3
    # Rows are stored bottom-up: the missing ones are the top three.
    assert (img.to_rgb()[:3] == 255).all()
    assert not (img.to_rgb()[3:] == 255).all()


@pytest.mark.parametrize("kwargs, refused, options", RULES, ids=lambda v: str(v))
def test_info_describes_a_short_file_as_the_command_does(cli, tmp_path, kwargs, refused,
                                                         options):
    path = tmp_path / "short.bmp"
    path.write_bytes(SHORT[24])
    described = vizir.info(path, **kwargs)
    # The headers are there either way; the load says whether the rules accept the file.
    assert described["infoHeader"]["biHeight"] == 10
    load = described["load"]
    assert load["ok"] is not refused
    if refused:
        assert load["reason"] == REASON and load["height"] is None
    else:
        assert load["reason"] is None and load["height"] == 10
        assert load["truncated"] is True and load["missingRows"] == 3
    expected = json.loads(cli(*options, "info", path, "--json").stdout)
    for key in ("rules", "form", "strict", "extended"):
        expected.pop(key, None)
    assert described == expected
