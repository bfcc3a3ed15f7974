#!/usr/bin/env bash
# Consumers of the installed library: a CMake project with find_package, a C program calling
# the module's export, a pkg-config build, and the Debian package installed with dpkg.
set -euo pipefail
cd "$(dirname "$0")/.."
apt-get install -y --no-install-recommends pkg-config dpkg-dev gcc psmisc man-db >/dev/null
bash .ci/versions.sh pkg-config dpkg-dev gcc

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
sample=examples/sample.bmp

# dpkg waits for its lock, which a concurrent package installation may hold for a while.
dpkg_locked() { dpkg --force-help >/dev/null 2>&1 && fuser /var/lib/dpkg/lock-frontend >/dev/null 2>&1; }
with_dpkg() {
    for _ in $(seq 1 120); do
        dpkg_locked || break
        sleep 2
    done
    "$@"
}

check_output() {  # FILE: the result must be a BMP of the sample's size
    local size
    size=$(stat -c %s "$1")
    [ "$size" = "$(stat -c %s "$sample")" ] || { echo "unexpected output $1 ($size bytes)" >&2; exit 1; }
    [ "$(head -c 2 "$1")" = "BM" ] || { echo "$1 is not a BMP file" >&2; exit 1; }
}

echo "--- install into a fresh prefix"
cmake --install build/release --prefix "$prefix" >/dev/null
find "$prefix" \( -type f -o -type l \) | sed "s|^$prefix/||" | sort

grep -q '^License: MIT' "$(find "$prefix" -name vizir.pc)"
# The shell completion, where each shell looks for that of installed packages.
completions="share/bash-completion/completions/vizir share/zsh/site-functions/_vizir
    share/fish/vendor_completions.d/vizir.fish"
for script in $completions; do
    test -s "$prefix/$script" || { echo "the install has no $script" >&2; exit 1; }
done
echo "--- find_package consumer (it sets no C++ standard: the package gives C++20)"
cmake -S examples/consumer -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/consumer" -j "$(nproc)" >/dev/null
"$work/consumer/cpp_api" "$sample" "$work/cpp.bmp"
check_output "$work/cpp.bmp"
"$work/consumer/highlight_c" "$sample" "$work/c.bmp" 140
check_output "$work/c.bmp"

echo "--- pkg-config consumer"
libdir=$(dirname "$(find "$prefix" -name vizir.pc)")
PKG_CONFIG_PATH=$libdir g++ -O2 examples/cpp_api.cpp -o "$work/cpp_api_pc" \
    $(PKG_CONFIG_PATH=$libdir pkg-config --cflags --libs vizir)
"$work/cpp_api_pc" "$sample" "$work/pc.bmp"
check_output "$work/pc.bmp"
cmp "$work/pc.bmp" "$work/cpp.bmp"

echo "--- Debian package"
(cd build/release && cpack -G DEB >/dev/null)
deb=$(ls build/release/vizir_*.deb)
dpkg-deb --info "$deb" | sed -n '/Package:/,/Description:/p'
# The licence travels with the package.
dpkg-deb -c "$deb" | grep -q 'usr/share/doc/vizir/copyright$'
for script in $completions; do
    dpkg-deb -c "$deb" | grep -q "usr/$script\$" || { echo "the package has no $script" >&2; exit 1; }
done
with_dpkg dpkg -i "$deb"
vizir --version
man -w vizir >/dev/null 2>&1 || test -f /usr/share/man/man1/vizir.1 -o -f /usr/share/man/man1/vizir.1.gz
# The installed bash completion completes a command.
bash -c 'source /usr/share/bash-completion/completions/vizir && COMP_WORDS=(vizir hi) COMP_CWORD=1 &&
    _vizir && [[ "${COMPREPLY[*]}" == highlight ]]' || { echo "the installed completion fails" >&2; exit 1; }
cmake -S examples/consumer -B "$work/consumer-deb" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/consumer-deb" -j "$(nproc)" >/dev/null
"$work/consumer-deb/cpp_api" "$sample" "$work/deb.bmp"
check_output "$work/deb.bmp"
g++ examples/cpp_api.cpp -o "$work/cpp_api_deb" $(pkg-config --cflags --libs vizir)
gcc examples/highlight.c -o "$work/highlight_c_deb" -lViziridODIZuvorezuz
"$work/highlight_c_deb" "$sample" "$work/deb_c.bmp" 140
cmp "$work/deb_c.bmp" "$work/c.bmp"
with_dpkg dpkg -r vizir >/dev/null
echo "consumers passed"
