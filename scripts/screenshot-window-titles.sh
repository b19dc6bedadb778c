#!/usr/bin/env bash
# Screenshots of Ocutool under a small window manager (openbox) in Xvfb, against the virtual
# aircraft (ocusim) on 127.0.0.1, so the title bars show the windows' titles:
#   docs/titles-main-window.png            the main window, "Ocutool", with its sensors
#   docs/titles-cali-dialog.png            the front sensor's dialog, "Front view sensor
#                                          calibration", during its run
#   docs/cali-dialog-<W>x<H>.png           the dialog on screens of 1024 x 768, 1366 x 768,
#                                          1920 x 1080 and 2560 x 1440
# Usage: scripts/screenshot-window-titles.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
# The window manager is not among the packages the build and the tests need.
bash scripts/install-deps.sh screenshots
source scripts/needs.sh
needs xvfb-run Xvfb xauth openbox ffmpeg
for program in Ocutool ocusim; do
  [ -x "$build/bin/$program" ] || { echo "build $program first ($build/bin/$program)" >&2; exit 1; }
done
mkdir -p docs

# The parts every screen's script shares, spliced into it ($build, $work and $picture set there).
# openbox and ocusim, started; sets wm, sim and aircraft.
start_desktop='
      openbox >"$work/openbox.log" 2>&1 & wm=$!
      sleep 0.5  # without a window manager the pictures would have no title bars
      kill -0 "$wm" 2>/dev/null || { echo "openbox did not start: $(tail -n 1 "$work/openbox.log")" >&2; exit 1; }
      "$build/bin/ocusim" --port 0 </dev/null >"$work/ocusim.out" 2>"$work/ocusim.log" & sim=$!
      for _ in $(seq 100); do grep -q "^listening" "$work/ocusim.out" && break; sleep 0.1; done
      aircraft=$(sed -n "s/^listening //p" "$work/ocusim.out")
      '
# The whole screen kept in $picture.
capture='
      ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -i "$DISPLAY" -frames:v 1 "$picture" ||
        { echo "the screen could not be captured into $picture" >&2; exit 1; }
      '
# Ocutool, ocusim and openbox stopped (tool, sim, wm), the work folder removed.
stop_all='
      kill -TERM "$tool"; wait "$tool" 2>/dev/null
      kill "$sim" "$wm"; wait "$sim" "$wm" 2>/dev/null
      rm -rf "$work"
      '

# One screen: Xvfb of that size with openbox, ocusim, then Ocutool with the given arguments until
# its stage lines show `line`; then the whole screen is kept in `picture`.
shoot() {  # width height picture line ocutool-arguments...
  local width=$1 height=$2 picture=$3 line=$4
  shift 4
  xvfb-run -a -s "-screen 0 ${width}x${height}x24 -dpi 96" \
    bash -c '
      set -u
      build=$1 picture=$2 line=$3; shift 3
      work=$(mktemp -d)
      export XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work
      mkdir -m 700 "$XDG_RUNTIME_DIR"
      '"$start_desktop"'
      (cd "$work" && exec "$build/bin/Ocutool" english --aircraft "$aircraft" "$@") \
        >"$work/stages.txt" 2>"$work/ocutool.log" & tool=$!
      for _ in $(seq 600); do grep -q "$line" "$work/stages.txt" 2>/dev/null && break; sleep 0.1; done
      sleep 2  # the picture settles: the marks of the newest frames and the animation
      '"$capture"'
      echo "wrote $picture: $(grep -c . "$work/stages.txt") stage lines, last: $(tail -n 1 "$work/stages.txt")"
      '"$stop_all"'
    ' shoot "$build" "$(realpath -m "$picture")" "$line" "$@"
}

# The main window: no --calibrate, so it stays on its sensor page; the stage lines are empty,
# the trace says when the checks are done.
shoot_main() {
  xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" \
    bash -c '
      set -u
      build=$1 picture=$2
      work=$(mktemp -d)
      export XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work OCUTOOL_TRACE=1
      mkdir -m 700 "$XDG_RUNTIME_DIR"
      mkdir -p "$work/program" && cp "$build/bin/Ocutool" "$work/program/" && cp -r "$build/bin/theme" "$work/program/"
      printf "[BASIC_INFO]\nLanguage=2\nNoNeedTipsRestart=1\n" >"$work/program/Ocuvane.ini"
      '"$start_desktop"'
      "$work/program/Ocutool" english --aircraft "$aircraft" >"$work/ocutool.log" 2>&1 & tool=$!
      for _ in $(seq 200); do grep -q "Self check curr env spend time" "$work/ocutool.log" && break; sleep 0.1; done
      sleep 2
      '"$capture"'
      echo "wrote $picture"
      '"$stop_all"'
    ' shoot "$build" "$(realpath -m docs/titles-main-window.png)"
}

shoot_main
shoot 1920 1080 docs/titles-cali-dialog.png "capture 2/24" --calibrate front
for size in 1024x768 1366x768 1920x1080 2560x1440; do
  shoot "${size%x*}" "${size#*x}" "docs/cali-dialog-$size.png" "run started" --calibrate front
done
