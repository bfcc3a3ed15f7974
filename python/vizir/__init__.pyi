import os
from typing import Any, Literal, Optional, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_Content = Union[bytes, bytearray, memoryview]
_Channels = Literal["RGB", "RGBA", "BGR", "BGRA"]

DEFAULT_MAX_PIXELS: int
__version__: str

class LoadError(OSError):
    """A file could not be loaded; errno is None unless the system reported an error.

    str(error) is "FILE: reason" (the reason alone for content)."""

    reason: str
    code: str
    source: Optional[_Path]

class SaveError(OSError):
    """An image could not be saved; errno is None unless the system reported an error."""

    reason: str
    code: str

class TruncatedWarning(UserWarning):
    """A file's pixel data ended early; the missing rows were processed as white."""

class Image:
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def bit_depth(self) -> int: ...
    @property
    def palette(self) -> Optional[npt.NDArray[np.uint8]]:
        """A copy, shape (n, 4), blue, green, red, reserved; None at 16, 24 and 32 bits."""
    @property
    def dpi(self) -> Tuple[int, int]: ...
    @property
    def pels_per_meter(self) -> Tuple[int, int]: ...
    @property
    def missing_rows(self) -> int: ...
    @property
    def has_alpha(self) -> bool: ...
    @has_alpha.setter
    def has_alpha(self, alpha: bool) -> None: ...
    @property
    def pixels(self) -> npt.NDArray[np.uint8]:
        """A (height, width, 4) view of the grid, without a copy, in blue, green, red, alpha
        order with strides (4, 4 * height, 1): PIL.Image.fromarray(image.pixels) swaps red and
        blue and has alpha 0 for an image without alpha. np.asarray(image) or to_rgb() give the
        C-ordered RGB copy that Pillow and most NumPy code expect."""
    def __array__(
        self, dtype: Optional[npt.DTypeLike] = None, copy: Optional[bool] = None
    ) -> npt.NDArray[Any]:
        """(height, width, 3) RGB, or at 32 bits (height, width, 4) RGBA (alpha 255 when every
        alpha byte is 0); always a new C-ordered array."""
    def to_rgb(self) -> npt.NDArray[np.uint8]: ...
    def to_array(self, channels: _Channels = "RGB") -> npt.NDArray[np.uint8]: ...
    def save(self, path: _Path) -> None: ...
    def tobytes(self) -> bytes: ...
    def copy(self) -> Image: ...
    def rescale(
        self, mode: Literal["P", "W", "H", "F", "p", "w", "h", "f"], amount: int, *,
        max_pixels: int = ...
    ) -> None: ...
    def convert(self, depth: Literal[1, 4, 8, 16, 24, 32], gray: bool = False) -> None: ...
    def set_dpi(self, horizontal: int, vertical: int) -> None: ...
    def _grid_address(self) -> int: ...

def open(
    source: Union[_Path, _Content], *, max_pixels: int = ..., strict: bool = False,
    allow_short: bool = False
) -> Image: ...
def from_array(
    array: npt.ArrayLike,
    bit_depth: Literal[1, 4, 8, 16, 24, 32] = 24,
    palette: Optional[npt.ArrayLike] = None,
    channels: _Channels = "RGB",
) -> Image: ...
def paste(
    source: Image,
    destination: Image,
    *,
    left: int = 0,
    right: Optional[int] = None,
    top: int = 0,
    bottom: Optional[int] = None,
    to_x: int = 0,
    to_y: int = 0,
    key: Optional[Tuple[int, int, int]] = None,
) -> None: ...
@overload
def highlight(
    source: Union[_Path, _Content], destination: _Path, *, x: int = 0, y: int = 0,
    x_span: Optional[int] = None, y_span: Optional[int] = None, percent: int,
    strict: bool = False, max_pixels: int = ..., allow_short: bool = False
) -> None: ...
@overload
def highlight(
    source: Union[_Path, _Content], destination: None, *, x: int = 0, y: int = 0,
    x_span: Optional[int] = None, y_span: Optional[int] = None, percent: int,
    strict: bool = False, max_pixels: int = ..., allow_short: bool = False
) -> bytes: ...
@overload
def convert(
    source: Union[_Path, _Content], destination: _Path, *,
    depth: Optional[Literal[1, 2, 4, 8, 16, 24, 32]] = None, gray: bool = False,
    compress: Optional[Literal["none", "rle"]] = None,
    dpi: Union[None, int, Tuple[int, int]] = None, strict: bool = False,
    max_pixels: int = ..., allow_short: bool = False
) -> None: ...
@overload
def convert(
    source: Union[_Path, _Content], destination: None, *,
    depth: Optional[Literal[1, 2, 4, 8, 16, 24, 32]] = None, gray: bool = False,
    compress: Optional[Literal["none", "rle"]] = None,
    dpi: Union[None, int, Tuple[int, int]] = None, strict: bool = False,
    max_pixels: int = ..., allow_short: bool = False
) -> bytes: ...
@overload
def rescale(
    source: Union[_Path, _Content], destination: _Path, *,
    mode: Literal["P", "W", "H", "F", "p", "w", "h", "f"], amount: int, strict: bool = False,
    max_pixels: int = ..., allow_short: bool = False
) -> None: ...
@overload
def rescale(
    source: Union[_Path, _Content], destination: None, *,
    mode: Literal["P", "W", "H", "F", "p", "w", "h", "f"], amount: int, strict: bool = False,
    max_pixels: int = ..., allow_short: bool = False
) -> bytes: ...
def info(
    path: _Path, *, max_pixels: int = ..., strict: bool = False, allow_short: bool = False
) -> dict[str, Any]: ...
