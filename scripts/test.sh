#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite (offscreen, loopback only).
# Usage: scripts/test.sh [build-dir] [extra cmake args...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
"$root/scripts/setup.sh" "$@"
export QT_QPA_PLATFORM=offscreen
export DEVICE_SEARCH_HOSTS=127.0.0.1
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600

# The fuzz targets: a clang build of only them and the parsers they read
# with, each run over its seed corpus for two seconds (scripts/fuzz.sh runs long).
fuzz_build="$(dirname "$build")/build-fuzz"
cmake -S "$root" -B "$fuzz_build" -G Ninja -DKT_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$fuzz_build" --parallel "$(nproc)"
ctest --test-dir "$fuzz_build" --output-on-failure --parallel "$(nproc)"
