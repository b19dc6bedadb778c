#!/usr/bin/env bash
# A fleet's history to look at and to test on: N aircraft (distinct ocusim --ident), M stations
# and K rounds. In each round every aircraft comes to one station (round robin) and has each
# sensor of SENSORS calibrated there by `Ocutool --calibrate` against its own ocusim; station
# BIASED's screen shows the board SCALE % larger than the tool believes (ocusim's --marker-cm and
# --gap-cm scaled: the board the camera sees is larger than the one the tool was told of). Every
# run is archived and recorded in one history: SQLite in OUT/archive (the default) or, with
# --postgres, a throwaway PostgreSQL server of its own (Unix socket in its own temporary
# folder, its data kept in OUT/pg-data, stopped at the end). Then `ocuctl fleet-report` draws
# OUT/fleet.html and names a biased station and the drifted sensors on its standard error.
#
# --made-up writes the same shape of history without ocusim (makeFleetHistory: rows as real
# runs record them) in seconds instead of about 35 s a calibration (24 poses of
# --approach-ms + --hold-ms each; 400 and 400 take about 22 s).
#
# --biased 0 biases no station. --seed S gives the fleet its own tremor and sensor noise
# (each run's ocusim --seed is S * 10000 + round * 100 + aircraft). --jobs J calibrations at
# once, each pair on its own free port.
#
# Usage: scripts/make-fleet.sh [--aircraft N] [--stations M] [--rounds K]
#          [--sensors "front rear ..."] [--biased I] [--scale PERCENT] [--seed S]
#          [--approach-ms MS] [--hold-ms MS] [--postgres] [--jobs J] [--made-up] [--no-build]
#          [OUT, default out/fleet]
# The programs are built in build/ (OCU_BUILD_DIR names another build folder) with at most
# OCU_BUILD_JOBS (default 4) compilations at once; --no-build takes them as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

aircraft=3 stations=3 rounds=2 sensors="front" biased=2 scale=0.4 postgres=0 jobs=1 madeup=0
seed=0 approach_ms=700 hold_ms=600 build_first=1
out=out/fleet
while [ $# -gt 0 ]; do
  case "$1" in
    --aircraft) aircraft=$2; shift 2 ;;
    --stations) stations=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --sensors) sensors=$2; shift 2 ;;
    --biased) biased=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --approach-ms) approach_ms=$2; shift 2 ;;
    --hold-ms) hold_ms=$2; shift 2 ;;
    --postgres) postgres=1; shift ;;
    --jobs) jobs=$2; shift 2 ;;
    --made-up) madeup=1; shift ;;
    --no-build) build_first=0; shift ;;
    -h|--help) sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "make-fleet: unknown option $1" >&2; exit 2 ;;
    *) out=$1; shift ;;
  esac
done

source scripts/needs.sh
build=$(realpath -m "${OCU_BUILD_DIR:-build}")
if [ "$build_first" = 1 ]; then
  bash scripts/install-deps.sh
  needs cmake ninja
  # A build folder that exists keeps its own configuration.
  [ -f "$build/CMakeCache.txt" ] ||
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "${OCU_BUILD_JOBS:-4}" --target Ocutool ocusim ocuctl ocureport makeFleetHistory
fi
needs awk /usr/bin/python3
bin=$build/bin

out=$(realpath -m "$out")
# OUT is emptied first: only a folder this script made (or an empty one) is.
if [ -n "$(ls -A "$out" 2>/dev/null)" ] && [ ! -d "$out/logs" ]; then
  echo "make-fleet: $out holds something that is not a fleet; name a new or empty folder" >&2
  exit 2
fi
rm -rf "$out"
mkdir -p "$out/logs"
archive=$out/archive
database_args=()
pg_stop=()
cleanup() {
  jobs -p | xargs -r kill 2>/dev/null || true
  wait 2>/dev/null || true
  if [ ${#pg_stop[@]} -gt 0 ]; then "${pg_stop[@]}" >/dev/null 2>&1 || true; fi
  # Under set -e a trap function whose last test fails ends the script with 1, whatever status
  # it was ending with: this one ends in success.
  if [ -n "${socket:-}" ]; then rm -rf "$socket"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ "$postgres" = 1 ]; then
  pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  [ -x "$pgbin/initdb" ] || { echo "make-fleet: no PostgreSQL server programs" >&2; exit 1; }
  # A socket path holds at most 107 bytes: the socket gets a short folder of its own.
  socket=$(mktemp -d /tmp/ocufleet-XXXXXX)
  run_as=()
  if [ "$(id -u)" -eq 0 ]; then
    # The server refuses to run as root.
    run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
    mkdir -p "$out/pg-data"
    touch "$out/logs/postgres.log"
    chown nobody "$socket" "$out/pg-data" "$out/logs/postgres.log"
  fi
  "${run_as[@]}" "$pgbin/initdb" -D "$out/pg-data" -U fleet -A trust -E UTF8 --no-sync \
    >"$out/logs/initdb.log" 2>&1
  "${run_as[@]}" "$pgbin/pg_ctl" -D "$out/pg-data" -w -l "$out/logs/postgres.log" \
    -o "-k $socket -c listen_addresses='' -p 5432" start >/dev/null
  pg_stop=("${run_as[@]}" "$pgbin/pg_ctl" -D "$out/pg-data" -w -m fast stop)
  database_args=(--database "host=$socket port=5432 user=fleet dbname=postgres")
fi

if [ "$madeup" = 1 ]; then
  "$bin/makeFleetHistory" --archive "$archive" "${database_args[@]}" --aircraft "$aircraft" \
    --sensors "$(wc -w <<<"$sensors")" --stations "$stations" --rounds "$rounds" \
    --biased-station "$biased" --screen-percent "$scale"
else
  marker=$(awk -v s="$scale" 'BEGIN { printf "%.6f", 3.96875 * (1 + s / 100) }')
  gap=$(awk -v s="$scale" 'BEGIN { printf "%.6f", 0.79375 * (1 + s / 100) }')
  # One calibration: its own ocusim on a free loopback port, Ocutool against it. It runs as a
  # job of its own, which stops its two programs however it ends (done, stopped by the script's
  # end or ^C, or one of its commands failed): they would otherwise outlive it.
  calibrate() {
    local a=$1 station=$2 sensor=$3 round=$4 name="a$1-$3-r$4"
    local board=() where="" status=0
    sim="" tool=""
    trap 'kill $sim $tool 2>/dev/null || true' EXIT
    trap 'exit 143' TERM
    [ "$station" = "$biased" ] && board=(--marker-cm "$marker" --gap-cm "$gap")
    # The file is there before ocusim's own redirection opens it: read any earlier, a missing
    # file failed the wait below and with it the whole job.
    : >"$out/logs/$name.sim.out"
    "$bin/ocusim" --port 0 --ident "fleet aircraft $a" --seed "$((seed * 10000 + round * 100 + a))" \
      --approach-ms "$approach_ms" --hold-ms "$hold_ms" "${board[@]}" \
      >"$out/logs/$name.sim.out" 2>"$out/logs/$name.sim.log" </dev/null &
    sim=$!
    for _ in $(seq 100); do
      where=$(sed -n '1s/^listening //p' "$out/logs/$name.sim.out") || true
      [ -n "$where" ] && break
      sleep 0.1
    done
    mkdir -p "$out/logs/$name/runtime"
    if [ -n "$where" ]; then
      # Each Ocutool its own runtime folder: its single-instance lock lives there, and the runs
      # of a fleet go side by side. No display and no platform handed down: Ocutool then draws on
      # its own offscreen screen of the size it needs (a plain "offscreen" one is too small for
      # the board, and a desktop would get 216 windows). Waited for in the background, so that
      # a stop is seen at once.
      chmod 700 "$out/logs/$name/runtime"
      (cd "$out/logs/$name" && exec env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY \
        XDG_RUNTIME_DIR="$PWD/runtime" "$bin/Ocutool" english \
        --aircraft "$where" --calibrate "$sensor" --archive "$archive" \
        --station "station-$station" "${database_args[@]}" >stages.txt 2>ocutool.log) &
      tool=$!
      wait "$tool" || status=$?
      tool=""
    else
      echo "ocusim did not say where it listens" >"$out/logs/$name/stages.txt"
      status=1
    fi
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
    sim=""
    echo "make-fleet: round $round, aircraft $a, $sensor at station-$station:" \
      "$(tail -n 1 "$out/logs/$name/stages.txt" 2>/dev/null) (exit $status)"
  }
  for round in $(seq "$rounds"); do
    for a in $(seq "$aircraft"); do
      station=$(( (a + round - 2) % stations + 1 ))
      for sensor in $sensors; do
        while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
        calibrate "$a" "$station" "$sensor" "$round" &
      done
    done
  done
  wait
fi

"$bin/ocuctl" --archive "$archive" "${database_args[@]}" history >"$out/history.txt"
echo "make-fleet: $(wc -l <"$out/history.txt") runs in the history; the fleet page:"
"$bin/ocuctl" --archive "$archive" "${database_args[@]}" fleet-report "$out/fleet.html" \
  2> >(grep -v '^QStandardPaths' | tee "$out/fleet-report.txt" >&2)
# The rows the station test reads, in the order it reads them (tests/fleet keeps two fleets'):
# time, run, station, aircraft, sensor, signed baseline change from set 1 (%).
/usr/bin/python3 - "$out/fleet.json" >"$out/runs.csv" <<'EOF'
import json, sys
page = json.load(open(sys.argv[1]))
rows = sorted((r["time"], r["id"], r["station"], s["aircraft"], s["sensor"],
               "" if r.get("baseline_change_percent") is None
               else "%.6f" % r["baseline_change_percent"])
              for s in page["sensors"] for r in s["runs"])
print("time,id,station,aircraft,sensor,baseline_change_percent")
for row in rows:
    print(",".join(str(x) for x in row))
EOF
echo "make-fleet: the station test's rows are in $out/runs.csv"
[ "$postgres" = 1 ] && echo "make-fleet: the PostgreSQL data is in $out/pg-data" \
  "(start it with: pg_ctl -D $out/pg-data -o \"-k <folder> -c listen_addresses=''\" start)"
exit 0
