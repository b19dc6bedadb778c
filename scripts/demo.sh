#!/usr/bin/env bash
# The main job without an aircraft: the offline pipeline over the front sensor's stored pairs.
# Renders the board, derives the target poses from the stored record, analyses every pair,
# calibrates, converts the result into the aircraft's files and rectifies the pairs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target TestOff calibRst2calibDPU dpuTransMap

out=${1:-out/demo}
rm -rf "$out"
mkdir -p "$out"
cp theme/selftest/front/* "$out/"
export DISPLAY= WAYLAND_DISPLAY=  # no windows: the offline driver runs headless
root=$PWD
(cd "$out" && "$root"/build/bin/TestOff 0 . 150 30 3.96875 0.79375 1 >testoff.log 2>&1) || true

echo
echo "Offline calibration of the front pair, in $out:"
for f in reproResult.yml halvo/reproCalib.dat halvo/reproCalib.txt halvo/reproLut1.dat \
         halvo/reproLut2.dat halvo/reproParam.dat halvo/reproRemap1.dat halvo/reproRemap2.dat; do
  if [ -f "$out/$f" ]; then
    printf '  %-24s %10d bytes\n' "$f" "$(stat -c %s "$out/$f")"
  else
    printf '  %-24s MISSING\n' "$f"; exit 1
  fi
done
printf '  %-24s %10d images\n' "draw/" "$(ls "$out/draw" | wc -l)"
printf '  %-24s %10d images\n' "rect/" "$(ls "$out/rect" | wc -l)"
echo "  board, record dump and target poses: $out/HalvoCalibRtLOG/"
grep -E '^(errRepr0|errYEpi0|t):' "$out/halvo/reproCalib.txt" | sed 's/^/  /'
