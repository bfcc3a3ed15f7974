#!/usr/bin/env bash
# The Python package: `pip install --no-build-isolation .` into a fresh virtual environment
# (offline: Debian provides every build tool and dependency), the pytest suite against the
# installed package and the vizir command, and the package's place in `cmake --install` and
# in the Debian package.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
apt-get install -y --no-install-recommends \
    cmake g++ make pybind11-dev python3-pybind11 python3-dev python3-numpy python3-pytest \
    python3-pil python3-opencv python3-distributed python3-dask python3-setuptools \
    python3-wheel python3-venv python3-pip dpkg-dev >/dev/null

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
