#!/usr/bin/env bash
# The Windows (32- and 64-bit, under Wine), 32-bit ARM (under qemu-arm), 64-bit ARM
# (under qemu-aarch64) and big-endian IBM Z (under qemu-s390x) suites.
# Expects `apt-get update` to have run after `dpkg --add-architecture i386` (.ci/run does both).
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive

jobs=$(nproc)

install_packages() {
    dpkg --print-foreign-architectures | grep -qx i386 || {
        echo "i386 is not a foreign architecture: run dpkg --add-architecture i386 and apt-get update" >&2
        exit 1
    }
    apt-get install -y \
        cmake make googletest binutils \
        g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix \
        wine wine64 wine32:i386 wine64-tools \
        g++-arm-linux-gnueabihf g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user
    # Wine and qemu run our own tests rather than decode; their versions still matter.
    bash .ci/versions.sh g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 \
        wine32:i386 g++-arm-linux-gnueabihf g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user
    wine --version
}

run_preset() {
    local preset=$1 start=$SECONDS
    printf '\n--- %s\n' "$preset"
    local reference=()
    [ -x build/release/bin/vizir ] && reference=(-DVIZIR_REFERENCE_CLI="$PWD/build/release/bin/vizir")
    cmake --preset "$preset" -DVIZIR_WERROR=ON "${reference[@]}"
    cmake --build --preset "$preset" -j "$jobs"
    # Under load, Wine 8.0 now and then dies with SIGSEGV as a test process exits, after every
    # assertion has passed, and on a busy machine it can happen twice in a row; such a test
    # gets up to three more runs. A test that fails four times fails.
    local retry=()
    case $preset in windows-*) retry=(--repeat until-pass:4) ;; esac
    ctest --preset "$preset" -j "$jobs" "${retry[@]}"
    printf -- '--- %s took %ds\n' "$preset" $((SECONDS - start))
}

# Besides the digests the suites check, compare each written file with the one the native
# build's module wrote for the same input, when that build has run.
compare_with_native() {
    local preset=$1 reference=build/release/module-test-files/export-cases
    local folder=build/$preset/module-test-files/export-cases
    if [ ! -d "$reference" ]; then
        echo "no native module outputs in $reference; digests only for $preset"
        return
    fi
    local count=0 file
    for file in "$reference"/*-out.bmp; do
        cmp "$file" "$folder/$(basename "$file")"
        count=$((count + 1))
    done
    [ "$count" -gt 0 ] || { echo "no native outputs to compare" >&2; exit 1; }
    echo "$preset: $count written files identical to the native build's"
}

start=$SECONDS
install_packages
printf 'packages installed after %ds\n' $((SECONDS - start))
for preset in windows-i686 windows-x86_64 linux-armhf linux-aarch64 linux-s390x; do
    run_preset "$preset"
    compare_with_native "$preset"
done
printf '\ncross suites took %ds\n' $((SECONDS - start))
