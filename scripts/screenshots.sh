#!/usr/bin/env bash
# Takes screenshots of the main window, an about window and a message box for
# editions 0, 20 and 57, the search page with simulated devices, and the
# change-password and reboot pages after a batch on the demo devices, the
# change-device, developer, stream, OSD and device information pages after theirs, the
# initialise page before and after activating the demo's factory-new devices,
# the factory-restore page with its group and reset-kind dialogs open and the
# question before a factory reset, the automatic upgrade page during and after
# its chain on the demo devices (edition 33), the video-format page during and after a
# switch to PAL on the demo devices (edition 34), the extranet page after a range search and
# the import/export and Excel pages on the demo devices (edition 23), under a
# virtual display, so a change in the look can be seen. The pictures are rendered by the program's own widgets (Qt grab).
# Usage: scripts/screenshots.sh [output-folder] [build-folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$root/build/screenshots}")"
build="${2:-$root/build}"
if [ ! -f "$build/build.ninja" ]; then
  KT_TARGETS=shell_tst_Screenshots "$root/scripts/setup.sh" "$build"
fi
cmake --build "$build" --parallel "${JOBS:-$(nproc)}" --target shell_tst_Screenshots >/dev/null
mkdir -p "$out"
# Loopback only, like every test; no device is searched for real.
xvfb-run -a -s "-screen 0 1600x900x24" env \
  QT_QPA_PLATFORM=xcb DEVICE_SEARCH_HOSTS=127.0.0.1 KT_SCREENSHOT_DIR="$out" \
  "$build/tests/shell_tst_Screenshots" --gtest_brief=1
echo "screenshots written to $out:"
ls -1 "$out"
