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
