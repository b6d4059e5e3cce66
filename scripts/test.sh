#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite (offscreen, loopback only) in
# both configurations: the normal build (build/), then the AddressSanitizer +
# UndefinedBehaviorSanitizer build (build-asan/; the first error ends the test
# that hit it, and LeakSanitizer checks each test at exit). Then the fuzz
# targets' short run. CI runs exactly this.
# Usage: scripts/test.sh                     both configurations and the fuzz run
#        scripts/test.sh --quick             the normal build only
#        scripts/test.sh <build-dir> [extra cmake args...]
#                                            that one configuration only, e.g.
#                                            scripts/test.sh build-tsan -DKT_TSAN=ON
# JOBS=n: parallel build and test jobs (default: every core).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-$(nproc)}"
export JOBS="$jobs"
export QT_QPA_PLATFORM=offscreen
export DEVICE_SEARCH_HOSTS=127.0.0.1
# Every sanitizer error stops the process with its report (UBSan's checks
# are also built not to recover); each test names the leak suppressions.
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

# Builds into one folder and runs the suite there.
configuration() {
  local build="$1"; shift
  echo "== test: $build $*"
  "$root/scripts/setup.sh" "$build" "$@"
  ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 600
}

case "${1:-}" in
  "")
    configuration "$root/build"
    # The benchmarks are not part of the suite: not built here.
    configuration "$root/build-asan" -DKT_SANITIZE=ON -DKT_BUILD_BENCH=OFF
    ;;
  --quick)
    configuration "$root/build"
    exit 0
    ;;
  *)
    configuration "$@"
    exit 0
    ;;
esac

# The fuzz targets: a clang build of only them and the parsers they read
# with, each run over its seed corpus for two seconds (scripts/fuzz.sh runs long).
fuzz_build="$root/build-fuzz"
cmake -S "$root" -B "$fuzz_build" -G Ninja -DKT_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$fuzz_build" --parallel "$jobs"
ctest --test-dir "$fuzz_build" --output-on-failure --parallel "$jobs"
