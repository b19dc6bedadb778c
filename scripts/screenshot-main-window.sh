#!/usr/bin/env bash
# Screenshots of Ocutool's main window under Xvfb, against the virtual aircraft (ocusim) on
# 127.0.0.1, whose self-check reports the upward and downward pairs as faulty:
#   docs/main-window-waiting-{en,zh}.png   no aircraft ready yet
#   docs/main-window-sensors-{en,zh}.png   connected, checks passed, self-check marks shown
#   docs/main-window-restart-tips-en.png   the restart reminder that follows the connection
# Also reports how long the program takes from closing its window to its exit.
#
# Usage: scripts/screenshot-main-window.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
source scripts/needs.sh
needs xvfb-run Xvfb xauth xwininfo ffmpeg

if [ -z "${OCU_SCREENSHOT_DISPLAY:-}" ]; then
  export OCU_SCREENSHOT_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" "$0" "$@"
fi

for program in Ocutool ocusim; do
  [ -x "$build/bin/$program" ] || { echo "build $program first ($build/bin/$program)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work OCUTOOL_TRACE=1
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p docs

# A program folder of its own, so the settings file of the build stays untouched.
program=$work/program
mkdir -p "$program"
cp "$build/bin/Ocutool" "$program/"
cp -r theme "$program/theme"

settings() {  # NoNeedTipsRestart
  printf '[BASIC_INFO]\nLanguage=2\nNoNeedTipsRestart=%s\n' "$1" > "$program/Ocuvane.ini"
}

shot() {  # output file
  local id geometry
  id=$(xwininfo -root -tree | awk '/"Ocutool"/ {print $1; exit}')
  geometry=$(xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
                                      /Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h "+" x "," y}')
  ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "${geometry%%+*}" -i "$DISPLAY+${geometry#*+}" \
         -frames:v 1 "$1"
  echo "wrote $1 ($geometry)"
}

# Runs Ocutool until its trace shows the line, then leaves it running (pid in $ocutool).
start_ocutool() {  # log, trace line to wait for, arguments...
  local log=$1 line=$2
  shift 2
  "$program/Ocutool" "$@" > "$log" 2>&1 &
  ocutool=$!
  for _ in $(seq 100); do
    grep -q "$line" "$log" && break
    sleep 0.1
  done
  sleep 1  # let the page settle
}

stop_ocutool() {
  local start end
  start=$(date +%s%N)
  kill -TERM "$ocutool"
  wait "$ocutool" || { echo "Ocutool exited with $?" >&2; exit 1; }
  end=$(date +%s%N)
  echo "closing to exit: $(( (end - start) / 1000000 )) ms"
}

"$build/bin/ocusim" --port 0 --fault "fault-mask 0x24" < /dev/null > "$work/ocusim.out" \
    2> "$work/ocusim.log" &
for _ in $(seq 100); do grep -q '^listening' "$work/ocusim.out" && break; sleep 0.1; done
port=$(sed -n 's/^listening 127.0.0.1://p' "$work/ocusim.out")

for lang in en zh; do
  name=english
  [ $lang = zh ] && name=chinese
  settings 1
  # Nothing listens on port 9 of the loopback: the aircraft never comes.
  start_ocutool "$work/wait-$lang.log" "Self check curr env spend time" $name --aircraft 127.0.0.1:9
  shot "docs/main-window-waiting-$lang.png"
  stop_ocutool
  start_ocutool "$work/sensors-$lang.log" "Self check curr env spend time" $name --aircraft "127.0.0.1:$port"
  sleep 1
  shot "docs/main-window-sensors-$lang.png"
  stop_ocutool
done

settings 0
start_ocutool "$work/restart.log" "Self check curr env spend time" english --aircraft "127.0.0.1:$port"
sleep 1
shot docs/main-window-restart-tips-en.png

# A second instance raises the first and leaves with 0.
"$program/Ocutool" english > "$work/second.log" 2>&1 && echo "second instance: exit 0"
sleep 0.3
grep -q "Second instance: raising the main window" "$work/restart.log" && echo "first instance raised"
stop_ocutool
