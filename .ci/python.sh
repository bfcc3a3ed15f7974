#!/usr/bin/env bash
# The Python package: `pip install --no-build-isolation .` into a fresh virtual environment
# (offline: Debian provides every build tool and dependency), the pytest suite against the
# installed package and the vizir command, the thread tests against the module built with
# AddressSanitizer, and the package's place in `cmake --install` and in the Debian package.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
apt-get install -y --no-install-recommends \
    cmake g++ make pybind11-dev python3-pybind11 python3-dev python3-numpy python3-pytest \
    python3-pil python3-opencv python3-distributed python3-dask python3-setuptools \
    python3-wheel python3-venv python3-pip dpkg-dev >/dev/null

echo "--- the interpreter, the peers and the tools the tests run with"
dpkg-query -W -f='${Package} ${Version}\n' python3 python3-numpy python3-pil python3-opencv \
    pybind11-dev python3-pytest python3-dask python3-distributed
/usr/bin/python3 -c '
import sys
import cv2, dask, distributed, numpy, PIL, pybind11, pytest
print(f"python {sys.version.split()[0]}, numpy {numpy.__version__}, Pillow {PIL.__version__}, "
      f"OpenCV {cv2.__version__}, pybind11 {pybind11.__version__}, pytest {pytest.__version__}, "
      f"dask {dask.__version__}, distributed {distributed.__version__}")'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python=/usr/bin/python3  # Debian's interpreter, whose packages are installed above

echo "--- release build with the extension (VIZIR_PYTHON=AUTO finds pybind11 now)"
cmake --preset release -DVIZIR_WERROR=ON >/dev/null
cmake --build --preset release -j "${VIZIR_JOBS:-$(nproc)}" >/dev/null
ls build/release/python/vizir/_vizir*.so

echo "--- pip install --no-build-isolation . into a fresh virtual environment"
$python -m venv --system-site-packages "$work/venv"
VIZIR_BUILD_JOBS="${VIZIR_JOBS:-$(nproc)}" "$work/venv/bin/pip" install --no-build-isolation --no-index --no-cache-dir . >"$work/pip.log" 2>&1 ||
    { cat "$work/pip.log"; exit 1; }
tail -1 "$work/pip.log"
(cd "$work" && venv/bin/python -c 'import vizir, sys; print(vizir.__file__); assert sys.prefix in vizir.__file__')

echo "--- pytest on the installed package"
# Run from outside the checkout so that only the installed package can be imported; pytest's
# exit status 5 (no tests collected) fails this script like any other.
(cd "$work" && VIZIR_CLI="$repo/build/release/bin/vizir" venv/bin/python -m pytest \
    -p no:cacheprovider -q -rs "$repo/tests/python")

echo "--- the thread tests against the module built with AddressSanitizer and UBSan"
# Only the library and the module, in a folder of their own. The interpreter is not
# instrumented, so the sanitizer's runtime is loaded first; Python's own allocations at exit
# are not the module's, so leak checks are off.
cmake --preset asan -B build/python-asan -DVIZIR_PYTHON=ON -DVIZIR_BUILD_TESTS=OFF \
    -DVIZIR_BUILD_CLI=OFF -DVIZIR_WERROR=ON >/dev/null
cmake --build build/python-asan --target vizir_python -j "${VIZIR_JOBS:-$(nproc)}" >/dev/null
asan_python() {
    (cd "$work" && PYTHONPATH="$repo/build/python-asan/python" \
        LD_PRELOAD="$(g++ -print-file-name=libasan.so)" \
        ASAN_OPTIONS=detect_leaks=0:halt_on_error=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 $python "$@")
}
asan_python -c 'import vizir; assert "python-asan" in vizir.__file__, vizir.__file__'
asan_python -m pytest -p no:cacheprovider -q -rs "$repo/tests/python/test_threads.py"

echo "--- cmake --install places the package where the system's Python looks"
cmake --install build/release --prefix "$work/prefix" --component python >/dev/null
site=$($python -c 'import sys; print(f"lib/python{sys.version_info[0]}.{sys.version_info[1]}/dist-packages")')
ls "$work/prefix/$site"/vizir/
(cd "$work" && PYTHONPATH="$work/prefix/$site" $python -c \
    "import vizir; print(vizir.open('$repo/examples/sample.bmp'))")

echo "--- the Debian package carries it under /usr/$site"
(cd build/release && cpack -G DEB -B "$work/deb" >/dev/null 2>&1)
dpkg-deb -c "$work"/deb/vizir_*.deb | grep -E "usr/$site/vizir/(_vizir.*\.so|__init__\.pyi?)\$"
dpkg-deb -f "$work"/deb/vizir_*.deb Suggests
echo "python passed"
