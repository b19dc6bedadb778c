#!/usr/bin/env bash
# Remakes theme/vision_cali.mp4, the guide video: makeGuideVideo draws the pictures and the
# capture beeps, Debian's ffmpeg encodes them (H.264 in MP4 with libx264, else MPEG-4 part 2,
# which libvlc plays as well). The subtitles in theme/subtitle_guidevideo_*.srt are timed to the
# scenes it prints; check them when the story changes.
#
# Usage: scripts/make-guide-video.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
source scripts/needs.sh
needs ffmpeg
generator=$build/bin/makeGuideVideo
[ -x "$generator" ] || { echo "build makeGuideVideo first ($generator)" >&2; exit 1; }

record=$(realpath theme/selftest/front/frontCalib.dat)
out=$(realpath theme)/vision_cali.mp4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

encoders=$(ffmpeg -hide_banner -encoders 2>/dev/null)
if grep -q ' libx264 ' <<< "$encoders"; then
  video=(-c:v libx264 -preset veryslow -tune animation -crf 27 -profile:v high -pix_fmt yuv420p)
else
  video=(-c:v mpeg4 -q:v 6 -pix_fmt yuv420p)
fi

# The engine writes its log folder into the current folder: keep it in the scratch folder.
(cd "$work" && "$generator" "$record" "$work/beeps.wav" 2> "$work/story.log" |
  ffmpeg -loglevel error -y -f rawvideo -pix_fmt rgb24 -s 1280x720 -r 25 -i - \
         "${video[@]}" -an "$work/pictures.mp4") || { cat "$work/story.log" >&2; exit 1; }
grep -E '^ +[0-9.]+ s ' "$work/story.log"

ffmpeg -loglevel error -y -i "$work/pictures.mp4" -i "$work/beeps.wav" -map 0:v -map 1:a \
       -c:v copy -c:a aac -b:a 48k -ac 1 -movflags +faststart -metadata title="Ocutool guide video" \
       "$out"
echo "wrote $out ($(du -h "$out" | cut -f1))"
