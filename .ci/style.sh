#!/usr/bin/env bash
# The sources stay as clang-format writes them, and clang-tidy stays quiet on the library and
# the command (the checks in .clang-tidy).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" = 0 ]; then
    apt-get install -y --no-install-recommends \
        clang-format-14 clang-tidy-14 cmake g++ make libcli11-dev >/dev/null
fi
bash .ci/versions.sh clang-format-14 clang-tidy-14

echo "clang-format: every C++ source and header"
git ls-files '*.cpp' '*.h' | xargs clang-format-14 --dry-run -Werror

echo "clang-tidy: the library and the command"
build=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$build" "$log"' EXIT
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DVIZIR_PYTHON=OFF >/dev/null
run-clang-tidy-14 -quiet -p "$build" -j "$(nproc)" \
    "$PWD/(image|bmpfile|highlight|utilities|cli)/" >"$log" 2>&1 || true
if grep -E "(warning|error): " "$log" | grep -v "warnings generated" >/dev/null; then
    grep -E -A3 "(warning|error): " "$log" >&2
    echo "clang-tidy reports the above" >&2
    exit 1
fi
echo "clang-format and clang-tidy: clean"
