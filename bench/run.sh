#!/usr/bin/env bash
# Builds and runs every benchmark and prints its figures. Searches go to
# loopback only. Arguments for one benchmark: bench/<name>.args (one line).
# Usage: bench/run.sh [build-dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)"
export QT_QPA_PLATFORM=offscreen
export DEVICE_SEARCH_HOSTS=127.0.0.1
status=0
shopt -s nullglob
for src in "$root"/bench/*.cpp; do
  name="$(basename "$src" .cpp)"
  args=()
  if [ -f "$root/bench/$name.args" ]; then
    read -r -a args < "$root/bench/$name.args"
  fi
  echo "== $name ${args[*]:-}"
  "$build/bench/bench_$name" "${args[@]}" || status=$?
done
exit $status
