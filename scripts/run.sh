#!/usr/bin/env bash
# Sets up, builds and starts the tool. Without real devices around, it starts
# a set of simulated devices on loopback addresses and points the tool at them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
"$root/scripts/setup.sh" "$build"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: no display found. Start the tool under a virtual one with:" >&2
  echo "  xvfb-run -a scripts/run.sh" >&2
  exit 1
fi
sim_pid=""
if [ -z "${DEVICE_SEARCH_HOSTS:-}" ] && [ -x "$build/simdevice/simdevice" ]; then
  "$build/simdevice/simdevice" --demo &
  sim_pid=$!
  trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null' EXIT
  export DEVICE_SEARCH_HOSTS="${DEVICE_SEARCH_HOSTS:-127.0.0.1}"
fi
"$build/devicetool" "$@"
