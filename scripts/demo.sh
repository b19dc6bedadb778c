#!/usr/bin/env bash
# The main job: Ocutool calibrates the front sensor pair of the virtual aircraft, from the first
# frame to a verified upload. ocusim plays the aircraft on a loopback port and flies the pair
# through the 24 target poses by itself; Ocutool connects, passes its checks, opens the front
# sensor's calibration dialog as a click would, computes, uploads to calibration set 2 and reads
# it back. On a desktop the dialog shows full screen while it runs; without a display Ocutool
# runs offscreen. Either way the steps are printed, and where the pictures and files are.
# Usage: scripts/demo.sh [output folder, default out/demo]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh
source scripts/needs.sh
needs cmake ninja awk
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Every program the README lists.
cmake --build build -j "$(nproc)" --target Ocutool ocusim ocuctl dpuTransMap calibRst2calibDPU \
  TestOff

out=$(realpath -m "${1:-out/demo}")
rm -rf "$out"
mkdir -p "$out"
cd "$out"

# The aircraft: a free port on 127.0.0.1 at its own 30 frames a second, its truth written for the
# comparison at the end. Ocutool analyses the newest frame whenever it is ready for one, so a slow
# machine skips frames rather than falling behind the stream.
"$root/build/bin/ocusim" --port 0 --approach-ms 700 --hold-ms 600 --truth truth.yml \
  >ocusim.out 2>ocusim.log </dev/null &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q '^listening ' ocusim.out 2>/dev/null && break
  sleep 0.1
done
aircraft=$(sed -n 's/^listening //p' ocusim.out | head -n 1)
[ -n "$aircraft" ] || { echo "demo: ocusim did not start (see $out/ocusim.log)"; exit 1; }

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: the aircraft is at $aircraft; the calibration dialog opens full screen"
else
  echo "demo: the aircraft is at $aircraft; no display, so Ocutool runs offscreen"
fi
status=0
"$root/build/bin/Ocutool" english --aircraft "$aircraft" --calibrate front --screenshots shots \
  2>ocutool.log | tee stages.txt || status=$?

echo
echo "demo: Ocutool exited with $status; everything is in $out:"
printf '  %-44s %s\n' "shots/*.png" "the dialog at the start, captures 1, 12, 13, 24, the result"
for f in temp_calidata/reproResult.yml temp_calidata/halvo/frontCalib.dat \
         temp_calidata/halvo/frontCalib.txt temp_calidata/halvo/frontLut1.dat \
         temp_calidata/halvo/frontLut2.dat; do
  if [ -f "$f" ]; then
    printf '  %-44s %10d bytes\n' "$f" "$(stat -c %s "$f")"
  else
    printf '  %-44s missing\n' "$f"
  fi
done
printf '  %-44s %s\n' "temp_calidata/halvobase_robotvision_src_*.png" \
  "$(ls temp_calidata/halvobase_robotvision_src_*.png 2>/dev/null | wc -l) captured pairs"
printf '  %-44s %s\n' "stages.txt, ocutool.log, ocusim.log" "the stage lines, the program's and the aircraft's logs"
archived=$(sed -n 's/^archived: //p' stages.txt)
if [ -n "$archived" ]; then
  echo "demo: the upload is archived in $archived"
  echo "  (the archive is --archive DIR, [ARCHIVE] Folder= in build/bin/Ocuvane.ini, else \$XDG_DATA_HOME/Ocutool/archive)"
fi
if [ -f temp_calidata/halvo/frontCalib.txt ]; then
  truth=$(awk '/^front:/ { f = 1 } f && /^   t:/ { t = 1 }
               t && /data:/ { d = 1 } d { line = line $0 } d && /\]/ { print line; exit }' truth.yml |
          sed 's/.*\[//; s/\].*//; s/,/ /g')
  echo "  baseline t (cm), calibrated:     $(sed -n 's/^t: *//p' temp_calidata/halvo/frontCalib.txt)"
  echo "  baseline t (cm), ocusim's truth: $(printf '%.6f  ' $truth)"
fi
exit "$status"
