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
# runs record them) in seconds instead of about 40 s a calibration.
#
# Usage: scripts/make-fleet.sh [--aircraft N] [--stations M] [--rounds K]
#          [--sensors "front rear ..."] [--biased I] [--scale PERCENT] [--postgres]
#          [--jobs J] [--made-up] [OUT, default out/fleet]
# The programs are built in build/ (OCU_BUILD_DIR names another build folder).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

aircraft=3 stations=3 rounds=2 sensors="front" biased=2 scale=0.4 postgres=0 jobs=1 madeup=0
out=out/fleet
while [ $# -gt 0 ]; do
  case "$1" in
    --aircraft) aircraft=$2; shift 2 ;;
    --stations) stations=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --sensors) sensors=$2; shift 2 ;;
    --biased) biased=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    --postgres) postgres=1; shift ;;
    --jobs) jobs=$2; shift 2 ;;
    --made-up) madeup=1; shift ;;
    -h|--help) sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "make-fleet: unknown option $1" >&2; exit 2 ;;
    *) out=$1; shift ;;
  esac
done

bash scripts/install-deps.sh
source scripts/needs.sh
needs cmake ninja awk
build=$(realpath -m "${OCU_BUILD_DIR:-build}")
# A build folder that exists keeps its own configuration.
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target Ocutool ocusim ocuctl ocureport makeFleetHistory
bin=$build/bin

out=$(realpath -m "$out")
rm -rf "$out"
mkdir -p "$out/logs"
archive=$out/archive
database_args=()
pg_stop=()
cleanup() {
  jobs -p | xargs -r kill 2>/dev/null || true
  wait 2>/dev/null || true
  if [ ${#pg_stop[@]} -gt 0 ]; then "${pg_stop[@]}" >/dev/null 2>&1 || true; fi
  [ -n "${socket:-}" ] && rm -rf "$socket"
}
trap cleanup EXIT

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
  # One calibration: its own ocusim on a free loopback port, Ocutool against it.
  calibrate() {
    local a=$1 station=$2 sensor=$3 round=$4 name="a$1-$3-r$4"
    local board=()
    [ "$station" = "$biased" ] && board=(--marker-cm "$marker" --gap-cm "$gap")
    "$bin/ocusim" --port 0 --ident "fleet aircraft $a" --seed "$((round * 100 + a))" \
      --approach-ms 700 --hold-ms 600 "${board[@]}" \
      >"$out/logs/$name.sim.out" 2>"$out/logs/$name.sim.log" </dev/null &
    local sim=$! where=""
    for _ in $(seq 100); do
      where=$(sed -n 's/^listening //p' "$out/logs/$name.sim.out" 2>/dev/null | head -n 1)
      [ -n "$where" ] && break
      sleep 0.1
    done
    local status=0
    # Each Ocutool its own runtime folder: its single-instance lock lives there, and the runs
    # of a fleet go side by side.
    (cd "$out/logs" && mkdir -p "$name/runtime" && chmod 700 "$name/runtime" && cd "$name" &&
      XDG_RUNTIME_DIR=$PWD/runtime "$bin/Ocutool" english --aircraft "$where" --calibrate "$sensor" --archive "$archive" \
        --station "station-$station" "${database_args[@]}" >stages.txt 2>ocutool.log) ||
      status=$?
    kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true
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
[ "$postgres" = 1 ] && echo "make-fleet: the PostgreSQL data is in $out/pg-data" \
  "(start it with: pg_ctl -D $out/pg-data -o \"-k <folder> -c listen_addresses=''\" start)"
exit 0
