#!/usr/bin/env bash
# Builds and runs every benchmark and prints its figures (RESULT lines). Searches
# go to loopback only. Arguments for one benchmark: bench/<name>.args (one line);
# bench/<name>.large.args (optional) is a second, larger run (10,000 devices).
# Benchmarks that start the simulator with shared sockets run in their own
# network namespace (needs root, or user namespaces: unshare -rn); each run is
# bounded by KT_BENCH_TIMEOUT seconds (default 600).
# Usage: bench/run.sh [build-dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)"
export QT_QPA_PLATFORM=offscreen
export DEVICE_SEARCH_HOSTS=127.0.0.1
limit="${KT_BENCH_TIMEOUT:-600}"
if [ "$(id -u)" = 0 ]; then ns=(unshare -n); else ns=(unshare -rn); fi
status=0
shopt -s nullglob
run() {
  local name="$1"; shift
  echo "== $name $*"
  local out rc=0
  out="$(mktemp)"
  # pipefail: rc is the benchmark's exit code (tee's is 0).
  "${ns[@]}" bash -c 'ip link set lo up && exec timeout "$0" "$@"' "$limit" "$build/bench/bench_$name" "$@" | tee "$out" || rc=$?
  [ "$rc" -eq 0 ] || status=1
  # A run that ends without its figures is a failed run, whatever its exit code.
  if ! grep -q '^RESULT' "$out"; then
    echo "== $name printed no RESULT line"
    status=1
  fi
  rm -f "$out"
}
for src in "$root"/bench/*.cpp; do
  name="$(basename "$src" .cpp)"
  for argsFile in "$root/bench/$name.args" "$root/bench/$name.large.args"; do
    args=()
    if [ -f "$argsFile" ]; then
      read -r -a args < "$argsFile"
    elif [ "$argsFile" != "$root/bench/$name.args" ]; then
      continue
    fi
    run "$name" "${args[@]}"
  done
done
exit $status
