#!/usr/bin/env bash
# Re-makes every picture under docs/ from the current tree: builds what they show, then
#   docs/main-window-*.png                  scripts/screenshot-main-window.sh
#   docs/titles-*.png, cali-dialog-<W>x<H>  scripts/screenshot-window-titles.sh (under openbox)
#   docs/guide-video-{en,zh}.png            scripts/screenshot-guide-video.sh
#   docs/cali-dialog-stage{1,2,3}.png       a calibration of the front pair against ocusim: the
#   docs/cali-dialog-result.png             last picture of stage 1, the first capture, the
#                                           twelfth (the far poses begin) and the success popup
#                                           with its verdict line, at 1280 x 720
#   docs/report-{pass,fail}.png             that run's report page, and the page of a run
#                                           refused for the wrong board, as headless Chromium
#                                           shows them
#   docs/fleet-page.png                     the fleet page of a made-up history of 1008 runs
#                                           (scripts/make-fleet.sh --made-up), one station's
#                                           screen 0.4 % large, one sensor knocked
# Installs the extra packages the pictures need (a window manager, the browser) first.
# Usage: scripts/make-screenshots.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath -m "${1:-build}")

bash scripts/install-deps.sh screenshots
source scripts/needs.sh
needs cmake ninja ffmpeg chromium
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target Ocutool ocusim ocureport guideVideoShot ocuctl \
  makeFleetHistory
mkdir -p docs

bash scripts/screenshot-main-window.sh "$build"
bash scripts/screenshot-window-titles.sh "$build"
bash scripts/screenshot-guide-video.sh "$build"

work=$(mktemp -d)
sim=
trap '[ -z "$sim" ] || kill "$sim" 2>/dev/null || true; rm -rf "$work"' EXIT

# One calibration of the front pair, offscreen, against ocusim started with `ocusim-arguments`;
# the run's files stay in $work/<name>. Its exit status is Ocutool's.
calibrate() {  # name ocusim-arguments...
  local name=$1 aircraft status=0
  shift
  mkdir -p "$work/$name"
  "$build/bin/ocusim" --port 0 --approach-ms 700 --hold-ms 600 "$@" </dev/null \
    >"$work/$name/ocusim.out" 2>"$work/$name/ocusim.log" &
  sim=$!
  for _ in $(seq 100); do
    grep -q '^listening ' "$work/$name/ocusim.out" 2>/dev/null && break
    sleep 0.1
  done
  aircraft=$(sed -n 's/^listening //p' "$work/$name/ocusim.out" | head -n 1)
  [ -n "$aircraft" ] || { echo "make-screenshots: ocusim did not start" >&2; exit 1; }
  # No display: Ocutool picks the offscreen platform and its 1920 x 1080 screen itself.
  (cd "$work/$name" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_DATA_HOME="$work/$name/data" \
     "$build/bin/Ocutool" english --aircraft "$aircraft" --calibrate front --screenshots shots \
     >stages.txt 2>ocutool.log) || status=$?
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  sim=
  echo "calibration ($name): $(grep -E "^(verified|failed)" "$work/$name/stages.txt" | tail -n 1)"
  return "$status"
}

# The dialog's pictures are taken on its 1920 x 1080 offscreen screen; docs/ keeps them smaller.
calibrate pass || { echo "make-screenshots: the calibration against ocusim failed" >&2; exit 1; }
for pair in start:stage1 capture-01:stage2 capture-12:stage3 result:result; do
  ffmpeg -loglevel error -y -i "$work/pass/shots/${pair%%:*}.png" -vf scale=1280:720 \
    "docs/cali-dialog-${pair#*:}.png"
  echo "wrote docs/cali-dialog-${pair#*:}.png"
done

# The tool believes the board 26 % smaller than ocusim shows it, so the verdict refuses the run.
if calibrate fail --marker-cm 5.0 --gap-cm 1.0; then
  echo "make-screenshots: the run with the wrong board was not refused" >&2
  exit 1
fi

page() {  # report.html picture
  [ -f "$1" ] || { echo "make-screenshots: no report page $1" >&2; exit 1; }
  rm -f "$2"
  # The browser keeps its profile in the scratch folder; as root it needs --no-sandbox.
  chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$work/browser" \
    --window-size=1060,2560 --screenshot="$root/$2" "file://$1" >/dev/null 2>&1
  [ -s "$2" ] || { echo "make-screenshots: the browser drew no $2" >&2; exit 1; }
  echo "wrote $2"
}
page "$work/pass/temp_calidata/report.html" docs/report-pass.png
page "$work/fail/temp_calidata/report.html" docs/report-fail.png

# The fleet page: 12 aircraft x 6 sensors x 3 stations, 14 rounds.
"$build/bin/makeFleetHistory" --archive "$work/fleet" --rounds 14 --biased-station 2 \
  --screen-percent 0.4 --knock-percent 1.6 >/dev/null
"$build/bin/ocuctl" --archive "$work/fleet" fleet-report "$work/fleet.html" 2>/dev/null
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
rm -f docs/fleet-page.png
chromium --headless --disable-gpu --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync "${sandbox[@]}" --hide-scrollbars \
  --user-data-dir="$(mktemp -d "$work/fleet-browser-XXXXXX")" --window-size=1280,2000 \
  --screenshot="$root/docs/fleet-page.png" "file://$work/fleet.html" >/dev/null 2>&1
[ -s docs/fleet-page.png ] || { echo "make-screenshots: the browser drew no fleet page" >&2; exit 1; }
echo "wrote docs/fleet-page.png"
echo "make-screenshots: every picture under docs/ re-made"
