#!/usr/bin/env bash
# The reliability suites, called by .ci/run after its apt-get update:
#   1. the whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   2. the whole test suite under ThreadSanitizer (the concurrency test among it)
#   3. valgrind --leak-check=full on one highlight at each depth (plain build)
#   4. each fuzz target for 60 seconds (FUZZ_SECONDS), seeds merged first
# Prints how long each step took.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
jobs=$(nproc)

apt-get install -y --no-install-recommends \
    cmake g++ make libgtest-dev libcli11-dev clang-14 libclang-rt-14-dev valgrind
bash .ci/versions.sh clang-14 libclang-rt-14-dev valgrind

timings=()
timed() {
    local name=$1
    shift
    local start=$SECONDS
    printf '\n--- %s (%s)\n' "$name" "$(date +%T)"
    "$@"
    timings+=("$(printf '%-34s %4ds' "$name" $((SECONDS - start)))")
    printf -- '--- %s took %ds\n' "$name" $((SECONDS - start))
}

sanitized_suite() {
    cmake --preset "$1" -DVIZIR_WERROR=ON >/dev/null
    cmake --build --preset "$1" -j "$jobs"
    ctest --preset "$1" -j "$jobs"
}

valgrind_check() {
    # The plain release build that .ci/run made, or a fresh one.
    if [ ! -f build/release/CMakeCache.txt ]; then
        cmake --preset release -DVIZIR_WERROR=ON >/dev/null
    fi
    cmake --build --preset release -j "$jobs" --target vizir_valgrind_highlight module
    local folder
    folder=$(mktemp -d)
    valgrind --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
        --error-exitcode=1 -q \
        build/release/bin/vizir_valgrind_highlight build/release/lib/libViziridODIZuvorezuz.so "$folder"
    rm -rf "$folder"
    echo "valgrind: no errors and no leaks in a highlight at 1, 4, 8, 16, 24 and 32 bits"
}

fuzzing() {
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz -j "$jobs"
    FUZZ_SKIP_BUILD=1 fuzz/run "${FUZZ_SECONDS:-60}"
}

total=$SECONDS
timed "ASan + UBSan suite" sanitized_suite asan
timed "TSan suite" sanitized_suite tsan
timed "valgrind, one highlight per depth" valgrind_check
timed "fuzzing" fuzzing
printf '\nreliability timings:\n'
printf '  %s\n' "${timings[@]}"
printf '  %-34s %4ds\n' "total" $((SECONDS - total))
