#!/usr/bin/env bash
# Screenshots of the main window's guide video page under Xvfb, a subtitle on the picture:
#   docs/guide-video-en.png   English interface, English subtitles
#   docs/guide-video-zh.png   Chinese interface, Chinese subtitles
#
# Usage: scripts/screenshot-guide-video.sh [build folder, default build] [seconds into the video]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
seconds=${2:-13.5}
source scripts/needs.sh
needs xvfb-run Xvfb xauth

if [ -z "${OCU_SCREENSHOT_DISPLAY:-}" ]; then
  export OCU_SCREENSHOT_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" "$0" "$@"
fi

shot=$build/bin/guideVideoShot
[ -x "$shot" ] || { echo "build guideVideoShot first ($shot)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p docs

# A program folder of its own: the main window writes its settings file there.
program=$work/program
mkdir -p "$program"
cp -r theme "$program/theme"

"$shot" "$program" english "$seconds" docs/guide-video-en.png
"$shot" "$program" chinese "$seconds" docs/guide-video-zh.png
