#!/usr/bin/env bash
# Remakes the calibration dialog's guide animations theme/<sensor>_<stage>.gif (six sensors,
# stages init, rotate and second): builds the generator, renders the frames with the stereo
# renderer, and has ffmpeg turn each folder of frames into a small looping GIF.
# Usage: scripts/make-guide-animations.sh [build folder, default build]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
source "$root/scripts/needs.sh"
needs cmake ninja ffmpeg

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target makeGuideAnimations

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The engine keeps its log in the current folder: keep it out of the tree.
(cd "$work" && QT_QPA_PLATFORM=offscreen "$build/bin/makeGuideAnimations" "$work/frames" >/dev/null)

total=0
for frames in "$work"/frames/*_*/; do
  name=$(basename "$frames")
  gif=$root/theme/$name.gif
  # One 16-colour palette per animation, no dithering, only the changed rectangle per frame.
  ffmpeg -hide_banner -loglevel error -y -framerate 8 -i "$frames/frame_%03d.png" \
    -vf "split[a][b];[a]palettegen=max_colors=16:stats_mode=full[p];[b][p]paletteuse=dither=none:diff_mode=rectangle" \
    -loop 0 "$gif"
  size=$(stat -c %s "$gif")
  total=$((total + size))
  printf '  %-24s %3d frames %7d bytes\n' "theme/$name.gif" "$(ls "$frames" | wc -l)" "$size"
done
echo "make-guide-animations: $(ls "$work"/frames | wc -l) animations, $total bytes"
