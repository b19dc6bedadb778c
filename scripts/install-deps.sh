#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run. The scripts with needs
# of their own name their group as well: "screenshots" (the pictures under docs/), "fresh-root"
# (scripts/make-fresh-root.sh). "--list" prints every package of every group, one a line, and
# installs nothing (the test run checks against it).
# Idempotent: apt-get skips what is already there. Works as root or through sudo.
# Usage: scripts/install-deps.sh [screenshots] [fresh-root] | --list
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache clang-format mold
  clang libclang-rt-14-dev
  libopencv-dev libopencv-contrib-dev
  libspdlog-dev libfmt-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-tools-dev libqt6uitools6 qt6-l10n-tools libgl1-mesa-dev libqt6opengl6-dev
  qt6-charts-dev
  libvlc-dev libvlc-bin vlc-plugin-base vlc-plugin-video-output
  libusb-1.0-0-dev libnl-3-dev libnl-route-3-dev libasound2-dev
  libsqlite3-dev libpq-dev postgresql util-linux
  fonts-noto-cjk xvfb xauth ffmpeg x11-utils
  python3
)
# A window manager for the title bars, and a browser that draws the report pages.
screenshot_packages=(openbox chromium)
# What makes a minimal Debian root.
fresh_root_packages=(mmdebstrap)

for group in "$@"; do
  case "$group" in
    --list) printf '%s\n' "${packages[@]}" "${screenshot_packages[@]}" "${fresh_root_packages[@]}"
            exit 0 ;;
    screenshots) packages+=("${screenshot_packages[@]}") ;;
    fresh-root) packages+=("${fresh_root_packages[@]}") ;;
    *) echo "install-deps: unknown group $group (screenshots, fresh-root or --list)" >&2
       exit 1 ;;
  esac
done

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: run as root or install sudo" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
if [ ${#missing[@]} -eq 1 ]; then
  echo "install-deps: installed 1 package"
else
  echo "install-deps: installed ${#missing[@]} packages"
fi
