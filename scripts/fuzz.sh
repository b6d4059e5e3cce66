#!/usr/bin/env bash
# The long fuzz run: builds the fuzz targets (clang, libFuzzer, ASan+UBSan)
# into build-fuzz and runs every target for the given time, a few at once,
# over its seed corpus. Prints the executions of each target and in all;
# exits non-zero when a target finds a crash, a leak or a time-out (the
# reproducer is left in build-fuzz/findings/<target>/).
# Usage: scripts/fuzz.sh [seconds-per-target (default 300)] [parallel targets (default 4)]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-300}"
parallel="${2:-4}"
build="$root/build-fuzz"
"$root/scripts/setup.sh" --fuzz-only
cmake -S "$root" -B "$build" -G Ninja -DKT_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --parallel "$parallel"

findings="$build/findings"
mkdir -p "$findings"
run_one() {
  local target="$1" name
  name="$(basename "$target")"
  mkdir -p "$findings/$name/corpus"
  if (cd "$findings/$name" && "$root/fuzz/run_corpus.sh" "$target" "$root/fuzz/corpus/${name#fuzz_}" "$seconds" \
        -artifact_prefix="$findings/$name/" >"$findings/$name/log.txt" 2>&1); then
    echo "$name ok $(grep -o 'stat::number_of_executed_units: [0-9]*' "$findings/$name/log.txt" | awk '{print $2}')"
  else
    echo "$name FAILED $(grep -o 'stat::number_of_executed_units: [0-9]*' "$findings/$name/log.txt" | awk '{print $2}')"
  fi
}
export -f run_one
export root seconds findings
find "$build/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort |
  xargs -P "$parallel" -I{} bash -c 'run_one {}' | tee "$findings/summary.txt"
awk '{ total += $3 } END { print "executions in all: " total }' "$findings/summary.txt"
! grep -q FAILED "$findings/summary.txt"
