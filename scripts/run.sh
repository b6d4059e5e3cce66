#!/usr/bin/env bash
# Sets up, builds and starts the tool. Unless told to search the real network
# (KT_SIMULATE=0), it first starts about 20 simulated devices on loopback
# addresses and points every search of the tool at them. It builds only what it
# runs (the tool and the simulated devices; scripts/test.sh builds the rest),
# with JOBS=n parallel jobs (default: every core).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
KT_TARGETS="devicetool simdevice" "$root/scripts/setup.sh" "$build"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: no display found. Start the tool under a virtual one with:" >&2
  echo "  xvfb-run -a scripts/run.sh" >&2
  exit 1
fi

sim_pid=""
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; [ -n "${sim_out:-}" ] && rm -f "$sim_out"; }
trap cleanup EXIT
if [ "${KT_SIMULATE:-1}" != 0 ]; then
  sim_out="$(mktemp)"
  "$build/simdevice/simdevice" --demo >"$sim_out" &
  sim_pid=$!
  # The tool searches as soon as its window is up: wait until every device listens.
  for _ in $(seq 100); do
    grep -q '^SIMDEVICE READY' "$sim_out" && break
    kill -0 "$sim_pid" 2>/dev/null || { echo "run: the simulated devices did not start" >&2; exit 1; }
    sleep 0.1
  done
  grep -q '^SIMDEVICE READY' "$sim_out" || { echo "run: the simulated devices did not get ready" >&2; exit 1; }
  export DEVICE_SEARCH_HOSTS="${DEVICE_SEARCH_HOSTS:-127.0.0.1}"
  echo "run: 20 simulated devices answer on 127.0.1.x (searches go to $DEVICE_SEARCH_HOSTS)"
fi
"$build/devicetool" "$@"
