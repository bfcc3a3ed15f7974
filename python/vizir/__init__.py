"""Windows BMP images in-process: load, highlight, rescale, convert, paste and save,
in memory or from file to file.

The package wraps the vizir C++ library. Images share their pixel grid with NumPy
(``Image.pixels``), and loads, saves, rescales and highlights release the GIL, so
threads working on distinct images run in parallel. Calls on one image from several threads
take turns on the image's lock.

    >>> import numpy as np, vizir
    >>> img = vizir.open("photo.bmp")
    >>> np.asarray(img)[0, 0]       # red, green, blue of the top-left pixel (a copy)
    >>> img.pixels[0, 0]            # blue, green, red, alpha in the image itself (a view)
    >>> vizir.highlight("photo.bmp", "out.bmp", x=10, y=10, x_span=99, percent=150)
"""

from . import _vizir
from ._vizir import DEFAULT_MAX_PIXELS, Image, LoadError, SaveError, TruncatedWarning

# The functions are plain Python functions over the extension's, so that they pickle by name
# (Dask, multiprocessing and concurrent.futures send them to other processes that way).


def open(source, *, max_pixels=DEFAULT_MAX_PIXELS, strict=False, allow_short=False):
    """Load a BMP file and return an Image.

    source: a path (str or os.PathLike) or the file's content (bytes, bytearray, memoryview).
    max_pixels: the largest width x height accepted (LoadError code 'TooManyPixels' above).
    strict: read by the module export's strict rules instead of the extended ones that read
        top-down, run-length, OS/2, bit-field and 2-bit files (the vizir command's default).
    allow_short: load a file whose pixel data ends early, with the missing rows white
        (Image.missing_rows counts them), as `vizir --allow-short` does. Without it such a
        file is refused (code 'ShortPixelData'), except under strict rules, which load it so.

    Raises LoadError (an OSError: errno set for system errors, reason as the vizir command
    prints it, code the name of the refusal).
    """
    return _vizir.open(source, max_pixels=max_pixels, strict=strict, allow_short=allow_short)


def from_array(array, bit_depth=24, palette=None, channels="RGB"):
    """An Image from a uint8 NumPy array of shape (h, w) (gray), (h, w, 3) or (h, w, 4).

    channels names the order of the last axis: "RGB"/"RGBA" as Pillow gives them,
    "BGR"/"BGRA" as OpenCV gives them; three channels get alpha 0. bit_depth (1, 4, 8, 16,
    24 or 32) is the depth a save writes; indexed depths start with the standard palette,
    which palette, an (n, 3) or (n, 4) uint8 array in the colour order of channels, replaces
    entry by entry. Any strides are read as they are (broadcast arrays too), without a copy.
    Raises TypeError for other dtypes, ValueError for other shapes (or a side above 2^31 - 1,
    or more palette entries than bit_depth holds) and MemoryError when the grid cannot be
    allocated.
    """
    return _vizir.from_array(array, bit_depth, palette, channels)


def paste(source, destination, *, left=0, right=None, top=0, bottom=None, to_x=0, to_y=0,
          key=None):
    """Copy columns left..right and rows top..bottom of source into destination, as
    `vizir paste` does: the top-left pixel lands on (to_x, to_y), right and bottom default to
    the source's last column and row, top and bottom may come in either order, and what falls
    outside the destination is left out. key=(red, green, blue) leaves out source pixels of
    that colour (alpha not compared). Pixels are copied whole, alpha included. An image
    pasted into itself gives the block as it was before the paste, as the command does."""
    _vizir.paste(source, destination, left=left, right=right, top=top, bottom=bottom,
                 to_x=to_x, to_y=to_y, key=key)


def highlight(source, destination, *, x=0, y=0, x_span=None, y_span=None, percent,
              strict=False, max_pixels=DEFAULT_MAX_PIXELS, allow_short=False):
    """Brighten (percent > 100) or darken a rectangle of a BMP file, as `vizir highlight`.

    The rectangle is columns x..x+x_span and rows y..y+y_span (row 0 at the top); a span left
    out reaches the last column or row. source is a path or the file's content; destination a
    path, or None to get the result as bytes. A source path is opened once and read no further
    than its headers say, so it may be a FIFO or a device. The output has the input's depth; a
    file is written beside the target and moved over it only when complete. Raises LoadError
    or SaveError. An input whose pixel data ends early is refused as open() refuses it, and
    nothing is written; with allow_short (or strict) its missing rows are white and
    TruncatedWarning warns about them. The GIL is released.
    """
    return _vizir.highlight(source, destination, x=x, y=y, x_span=x_span, y_span=y_span,
                            percent=percent, strict=strict, max_pixels=max_pixels,
                            allow_short=allow_short)


def convert(source, destination, *, depth=None, gray=False, compress=None, dpi=None,
            strict=False, max_pixels=DEFAULT_MAX_PIXELS, allow_short=False):
    """Write a BMP file at another bit depth or resolution, as `vizir convert` writes it.

    depth: 1, 2, 4, 8, 16, 24 or 32, or None to keep the depth (with dpi). gray: evenly spaced
    grays as the palette (depths 1, 2, 4 and 8). compress: None or "none", or "rle" (RLE4 at
    depth 4, RLE8 at depth 8). dpi: the new resolution, one number for both axes or
    (horizontal, vertical); None keeps the input's. source is a path or the file's content;
    destination a path (returns None), or None to get the result as bytes. Between files the
    rows stream from input to output where they can, without holding the image. Raises
    ValueError for a request the conversion does not do (before anything is read), LoadError
    or SaveError. An input whose pixel data ends early is refused as open() refuses it; with
    allow_short (or strict) its missing rows are white and TruncatedWarning warns about them.
    The GIL is released.
    """
    return _vizir.convert(source, destination, depth=depth, gray=gray, compress=compress,
                          dpi=dpi, strict=strict, max_pixels=max_pixels,
                          allow_short=allow_short)


def rescale(source, destination, *, mode, amount, strict=False,
            max_pixels=DEFAULT_MAX_PIXELS, allow_short=False):
    """Rescale a BMP file by bilinear interpolation into a 24-bit file, as `vizir rescale`.

    mode "P": amount is a percentage; "W": the new width; "H": the new height; "F": the new
    length of the longer side (either case). source is a path or the file's content;
    destination a path (returns None), or None to get the result as bytes. Raises ValueError
    for an unknown mode or a size above max_pixels (or rows longer than a file can store),
    MemoryError when the result does not fit in memory, LoadError or SaveError. A short input
    is treated as highlight() treats it. The GIL is released.
    """
    return _vizir.rescale(source, destination, mode=mode, amount=amount, strict=strict,
                          max_pixels=max_pixels, allow_short=allow_short)


def info(path, *, max_pixels=DEFAULT_MAX_PIXELS, strict=False, allow_short=False):
    """What `vizir info --json` (with `--strict` when strict, `--allow-short` when
    allow_short) prints about a file, as a dict:
    file, format (another format's name, such as "PNG", or None for a BMP file), fileHeader and
    infoHeader (None for a field the file does not hold), fileBitDepth and load (ok, reason,
    width, height, bitDepth,
    paletteSize, xPelsPerMeter, yPelsPerMeter, horizontalDpi, verticalDpi, truncated,
    missingRows; the values of a refused load are None). The command's description of the
    file's form and of the other set of rules' outcome are not included. The path is opened
    once (a FIFO or a pipe is read to its end). Raises OSError when the file cannot be
    opened. A file whose pixel data ends early is described all the same: its headers, and
    a load refused with the reason "pixel data ends early: ..." unless allow_short or strict
    accept it (truncated and missingRows then tell)."""
    return _vizir.info(path, max_pixels=max_pixels, strict=strict, allow_short=allow_short)


__all__ = [
    "DEFAULT_MAX_PIXELS",
    "Image",
    "LoadError",
    "SaveError",
    "TruncatedWarning",
    "convert",
    "from_array",
    "highlight",
    "info",
    "open",
    "paste",
    "rescale",
]

__version__ = "1.0.0.1"
