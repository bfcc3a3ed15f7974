#!/usr/bin/env bash
# Prints the Debian version of each named package, one per line, so that a failure after a
# security update can be read at a glance: which peers and tools ran, at which versions.
#   bash .ci/versions.sh PACKAGE...    the named packages
#   bash .ci/versions.sh --all         every package the suites install, and the compilers
set -uo pipefail
cd "$(dirname "$0")/.."

# What each suite installs that can change under it: compilers, peers, emulators.
all_packages=(
    cmake g++ clang-14 libgtest-dev libcli11-dev valgrind
    imagemagick python3 python3-pil python3-numpy python3-opencv python3-pytest
    pybind11-dev python3-dask python3-distributed
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 wine32:i386
    g++-arm-linux-gnueabihf g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user
    pkg-config dpkg-dev zsh fish
)

print_packages() {
    local package version
    for package in "$@"; do
        version=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null)
        printf '  %-28s %s\n' "$package" "${version:-not installed}"
    done
}

first_line() {  # LABEL COMMAND...: the first line a tool prints of its own version
    local line
    line=$("${@:2}" 2>&1 | head -n 1) || true
    command -v "$2" >/dev/null 2>&1 && printf '  %-28s %s\n' "$1" "$line"
}

if [ "${1-}" = "--all" ]; then
    echo "compilers and tools as they report themselves:"
    first_line g++ g++ --version
    first_line clang++-14 clang++-14 --version
    first_line cmake cmake --version
    first_line ImageMagick convert -version
    first_line Pillow /usr/bin/python3 -c 'import PIL; print(PIL.__version__)'
    first_line OpenCV /usr/bin/python3 -c 'import cv2; print(cv2.__version__)'
    first_line wine wine --version
    first_line qemu-arm qemu-arm --version
    echo "Debian packages:"
    print_packages "${all_packages[@]}"
else
    echo "installed versions:"
    print_packages "$@"
fi
