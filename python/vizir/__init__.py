"""Windows BMP images in-process: load, highlight, rescale, convert, paste and save.

The package wraps the vizir C++ library. Images share their pixel grid with NumPy
(``Image.pixels``), and loads, saves, rescales and highlights release the GIL, so
threads working on distinct images run in parallel.

    >>> import vizir
    >>> img = vizir.open("photo.bmp")
    >>> img.pixels[0, 0]            # blue, green, red, alpha of the top-left pixel
    >>> vizir.highlight("photo.bmp", "out.bmp", x=10, y=10, x_span=99, percent=150)
"""

from ._vizir import (
    DEFAULT_MAX_PIXELS,
    Image,
    LoadError,
    SaveError,
    TruncatedWarning,
    from_array,
    highlight,
    info,
    open,
    paste,
)

__all__ = [
    "DEFAULT_MAX_PIXELS",
    "Image",
    "LoadError",
    "SaveError",
    "TruncatedWarning",
    "from_array",
    "highlight",
    "info",
    "open",
    "paste",
]

__version__ = "1.0.0.1"
