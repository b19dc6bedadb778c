#!/usr/bin/env bash
# Remakes the self-test set theme/selftest/front: builds the generator, renders the record and the
# 30 pairs with the stereo renderer, then checks that a benchmark-mode offline run accepts them.
# Usage: scripts/make-selftest.sh [build folder, default build]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
out=$root/theme/selftest/front
source "$root/scripts/needs.sh"
needs cmake ninja

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target makeSelftest TestOff

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The generator and the driver keep their logs in the current folder: keep them out of the tree.
(cd "$work" && "$build/bin/makeSelftest" "$work/front" >/dev/null)
ms=$(cd "$work" && "$build/bin/TestOff" 0 "$work/front" 150 30 3.96875 0.79375 -1 | tail -n 1)
if [ "$ms" -lt 0 ]; then
  echo "make-selftest: the benchmark run rejected the new set" >&2
  exit 1
fi

mkdir -p "$out"
rm -f "$out"/*.dat "$out"/halvobase_robotvision_src_*.png
cp "$work"/front/*.dat "$work"/front/halvobase_robotvision_src_*.png "$out"/
echo "make-selftest: $(ls "$out"/halvobase_robotvision_src_*.png | wc -l) pairs in $out (benchmark run: $ms ms)"
