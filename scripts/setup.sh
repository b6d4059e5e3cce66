#!/usr/bin/env bash
# Installs every build and test dependency from Debian packages (only when one
# is missing) and configures and builds the project.
# Usage: scripts/setup.sh [build-dir] [extra cmake args...]
#        scripts/setup.sh --fuzz-only   (packages only; scripts/fuzz.sh builds)
# KT_TARGETS="a b": build only these targets (default: everything).
# JOBS=n: parallel build jobs (default: every core).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true

packages=(
  build-essential cmake ninja-build ccache pkg-config
  qtbase5-dev qtbase5-dev-tools qttranslations5-l10n
  libssl-dev libcurl4-openssl-dev libjsoncpp-dev rapidjson-dev libxlsxwriter-dev libzip-dev python3-openpyxl
  libgtest-dev libgmock-dev libcpp-httplib-dev zlib1g-dev
  onvif-tools iproute2
  clang libclang-rt-14-dev
  fonts-open-sans fonts-wqy-microhei
  xvfb xauth imagemagick
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

[ "$build" = "--fuzz-only" ] && exit 0
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
targets=()
read -r -a targets <<<"${KT_TARGETS:-}" || true
if ((${#targets[@]})); then
  cmake --build "$build" --parallel "${JOBS:-$(nproc)}" --target "${targets[@]}"
else
  cmake --build "$build" --parallel "${JOBS:-$(nproc)}"
fi
