#!/usr/bin/env bash
# Soak run of the virtual aircraft: ocusim streams one sensor at 30 fps to `ocuctl stream` for N
# minutes. Every saved picture is checked whole (PNG signature and IEND trailer) and then
# deleted, so the run needs no disk; the resident memory of both processes is sampled as it
# goes. Reports frames sent, saved and complete, and the RSS growth of each side after a
# one-minute warm-up (the client's 200 MiB receive buffer fills during the first seconds).
#
#   scripts/soak-ocusim.sh [MINUTES] [BUILD_DIR]     (defaults: 10, build)
#
# Exit status 0 when every frame saved was complete and no more than two frames were in flight
# when the client stopped; 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-10}
build=${2:-build}
fps=30
sensor=1
frames=$((minutes * 60 * fps))
warmup_s=60
sample_s=5

source scripts/needs.sh
needs awk mkfifo
for prog in ocusim ocuctl; do
  [ -x "$build/bin/$prog" ] || { echo "soak: $build/bin/$prog is missing (build first)"; exit 1; }
done
ocusim=$(realpath "$build/bin/ocusim")
ocuctl=$(realpath "$build/bin/ocuctl")

base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/ocusim-soak.XXXXXX")
mkdir -p "$work/frames" "$work/run"
sim_pid=""
ctl_pid=""
cleanup() {
  [ -n "$ctl_pid" ] && kill "$ctl_pid" 2>/dev/null || true
  if [ -n "$sim_pid" ]; then
    echo quit >&3 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work/frames"
}
trap cleanup EXIT

# A FIFO keeps ocusim's control channel open for the whole run.
mkfifo "$work/control"
(cd "$work/run" && exec "$ocusim" --port 0 --fps "$fps" \
  <"$work/control" >"$work/ocusim.out" 2>"$work/ocusim.log") &
sim_pid=$!
exec 3>"$work/control"

port=""
for _ in $(seq 100); do
  port=$(sed -n '1s/^listening 127\.0\.0\.1://p' "$work/ocusim.out" 2>/dev/null || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "soak: ocusim did not start"; cat "$work/ocusim.log"; exit 1; }

# ocuctl's exit status is kept by a shell of its own: this one starts thousands of short
# processes while checking pictures, and bash forgets the status of a child that ended long ago.
(
  "$ocuctl" --aircraft "127.0.0.1:$port" stream "$sensor" "$frames" "$work/frames" \
    >"$work/ocuctl.out" 2>"$work/ocuctl.err" &
  echo $! >"$work/ocuctl.pid"
  status=0
  wait $! || status=$?
  echo "$status" >"$work/ocuctl.status"
) &
wrap_pid=$!
for _ in $(seq 100); do
  [ -s "$work/ocuctl.pid" ] && break
  sleep 0.05
done
ctl_pid=$(cat "$work/ocuctl.pid")

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }

complete=0
broken=0
# What every whole PNG starts and ends with: the signature, and the empty IEND chunk.
printf '\211PNG\r\n\032\n' >"$work/png.head"
printf '\000\000\000\000IEND\256B`\202' >"$work/png.tail"
# Checks and deletes the saved pictures; the newest stays while ocuctl may still be writing it.
# Two small processes per picture, so the checks keep up with 30 pictures a second.
sweep() {
  local all=$1 size f names=()
  while read -r size f; do
    names+=("$f")
    if [ "$size" -ge 20 ] && cmp -s -n 8 "$f" "$work/png.head" &&
      cmp -s -i "$((size - 12)):0" -n 12 "$f" "$work/png.tail"; then
      complete=$((complete + 1))
    else
      broken=$((broken + 1))
      echo "soak: broken picture $(basename "$f")"
    fi
  done < <(cd "$work/frames" && ls -1v | { [ "$all" = 1 ] && cat || head -n -1; } |
    sed "s|^|$work/frames/|" | xargs -r stat -c '%s %n')
  [ "${#names[@]}" -eq 0 ] || rm -f "${names[@]}"
}

start=$(date +%s)
sim_rss_warm=""
ctl_rss_warm=""
sim_rss=0
ctl_rss=0
next_report=60
echo "soak: ${minutes} min of sensor $sensor at $fps fps from 127.0.0.1:$port ($frames frames)"
while kill -0 "$ctl_pid" 2>/dev/null; do
  sleep "$sample_s"
  elapsed=$(($(date +%s) - start))
  s=$(rss_kb "$sim_pid")
  c=$(rss_kb "$ctl_pid")
  [ "$c" -gt 0 ] && ctl_rss=$c
  sim_rss=$s
  if [ -z "$sim_rss_warm" ] && [ "$elapsed" -ge "$warmup_s" ]; then
    sim_rss_warm=$s
    ctl_rss_warm=$ctl_rss
  fi
  sweep 0
  if [ "$elapsed" -ge "$next_report" ]; then
    echo "soak: ${elapsed}s frames complete $complete, RSS ocusim ${s} kB, ocuctl ${c} kB"
    next_report=$((next_report + 60))
  fi
done
wait "$wrap_pid" 2>/dev/null || true
for _ in $(seq 100); do
  [ -s "$work/ocuctl.status" ] && break
  sleep 0.05
done
ocuctl_status=$(cat "$work/ocuctl.status" 2>/dev/null || echo 1)
ctl_pid=""
sweep 1

echo quit >&3
wait "$sim_pid" || true
sim_pid=""
sent=$(sed -n 's/.*stream of the .* pair ended: \([0-9]*\) frames sent.*/\1/p' "$work/ocusim.log" |
  tail -1)
saved=$(sed -n 's/^saved \([0-9]*\) frames, [0-9]* dropped$/\1/p' "$work/ocuctl.out")
sent=${sent:-0}
saved=${saved:-0}
in_flight=$((sent - saved))

echo "soak: ocuctl exit $ocuctl_status: $(cat "$work/ocuctl.out" "$work/ocuctl.err")"
echo "soak: frames sent $sent, saved $saved, complete $complete, broken $broken," \
  "sent after the client's last ($in_flight)"
if [ -n "$sim_rss_warm" ]; then
  echo "soak: RSS ocusim ${sim_rss_warm} kB after ${warmup_s}s -> ${sim_rss} kB at the end" \
    "(growth $((sim_rss - sim_rss_warm)) kB)"
  echo "soak: RSS ocuctl ${ctl_rss_warm} kB after ${warmup_s}s -> ${ctl_rss} kB at the end" \
    "(growth $((ctl_rss - ctl_rss_warm)) kB)"
fi
echo "soak: logs in $work"
trap - EXIT
rm -rf "$work/frames"

[ "$ocuctl_status" -eq 0 ] && [ "$broken" -eq 0 ] && [ "$complete" -eq "$saved" ] &&
  [ "$saved" -eq "$frames" ] && [ "$in_flight" -ge 0 ] && [ "$in_flight" -le 2 ]
