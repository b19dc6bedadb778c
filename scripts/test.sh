#!/usr/bin/env bash
# Installs the dependencies, checks the formatting, then builds (warnings are errors) and runs the
# whole suite twice: a normal build and one with AddressSanitizer + UndefinedBehaviorSanitizer.
# After the normal build it checks that the install script brings every package the build, the
# tests and the scripts use, and builds the tree with clang too. The threaded modules also run
# under ThreadSanitizer, and every fuzz harness runs for a bounded time. Where ccache is
# installed every build goes through it (see CMakeLists.txt). Under CI=true a test that would
# skip for something missing on the machine fails instead.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
source scripts/needs.sh
# Debian's own Python, whatever else the search path offers.
needs cmake ninja ctest clang-format clang clang++ git /usr/bin/python3 ldd awk xargs

# Builds use every processor the run may use, as far as memory allows: a compiler or linker
# under a sanitizer takes up to about 2 GiB. An end-to-end test takes two test slots, and four
# slots let two of them fly side by side even on two cores: one uses about 0.7 of a core over
# its run (26 s of processor time in 37 s). On two cores four slots took the normal suite from
# 648 s to 331 s and the ASan suite from 554 s to 343 s.
cpus=$(nproc)
mem_gib=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)
jobs=$(( mem_gib / 2 < cpus ? mem_gib / 2 : cpus ))
[ "$jobs" -lt 1 ] && jobs=1
ctest_jobs=4
echo "building with $jobs jobs, testing in $ctest_jobs slots"
export QT_QPA_PLATFORM=offscreen

step() { echo; echo "=== $* ($(date +%H:%M:%S))"; }

# A full disk shows up as a test that cannot write its files, far from the cause; so the run
# says at the start whether there is room. The build folders and the tests' scratch folders of
# one phase take up to about 9 GiB (the sanitizer builds); a CI run removes each build folder
# once no later phase reads it, so one phase and a half is the most it holds at once.
free_gib() { df -Pk . | awk 'NR == 2 { print int($4 / 1048576) }'; }
needed_gib=12
if [ "$(free_gib)" -lt "$needed_gib" ]; then
  echo "FAIL: only $(free_gib) GiB free in $PWD; a whole run needs about $needed_gib GiB"
  exit 1
fi
echo "disk: $(free_gib) GiB free"
# Under CI nothing reads a sanitizer build after its phase has passed.
folder_size() { echo "$1: $(du -sh "$1" | cut -f1) used, $(free_gib) GiB free"; }
drop_after_ci() {  # build folder
  folder_size "$1"
  if [ "${CI:-}" = true ]; then rm -rf "$1"; fi
}

# Line tables are all a sanitizer report or a crash trace needs; full debug information makes
# the build take 40 % longer.
# Every build of the run treats a warning as an error.
optimised=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
           "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DOCU_WARNINGS_AS_ERRORS=ON)
unoptimised=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
             -DOCU_WARNINGS_AS_ERRORS=ON)

run_suite() {  # build folder, extra cmake options...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest -j "$ctest_jobs" --output-on-failure --timeout 900 --no-tests=error)
}

step "formatting: clang-format"
# Every C++ file of the tree as the repository's .clang-format lays it out.
sources=$(git ls-files '*.cpp' '*.h' '*.hpp' 2>/dev/null ||
          find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) -print)
[ -n "$sources" ] || { echo "FAIL: no C++ file found to check"; exit 1; }
unformatted=$(echo "$sources" | xargs clang-format --dry-run 2>&1 |
              sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/  \1/p' |
              sort -u)
[ -z "$unformatted" ] || { echo "FAIL: not formatted (clang-format -i):"; echo "$unformatted"; exit 1; }
echo "ok: $(echo "$sources" | wc -l) files formatted"

step "normal build"
run_suite build "${optimised[@]}"
folder_size build

step "dependencies: every package used is brought by scripts/install-deps.sh"
# A package installed by hand on the machine hides a missing install step; this finds it.
/usr/bin/python3 scripts/check-deps.py build

step "clang: the whole tree builds without a warning"
# Its warnings are the compiler's front end's, so neither optimisation nor debug information
# is needed to see them, and without them the build takes a fraction of the others' time.
# Nothing runs from it.
CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS_DEBUG=-g0 -DCMAKE_C_FLAGS_DEBUG=-g0 -DOCU_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build-clang -j "$jobs"
drop_after_ci build-clang

step "smoke: every program answers --help"
programs=0
for prog in build/bin/*; do
  [ -f "$prog" ] && [ -x "$prog" ] || continue
  "$prog" --help >/dev/null 2>&1 || { echo "FAIL: $prog --help"; exit 1; }
  echo "ok: $prog --help"
  programs=$((programs + 1))
done
[ "$programs" -gt 0 ] || { echo "FAIL: no program in build/bin"; exit 1; }

step "one Qt: no program or library links Qt 5"
# The vision library's window module is built on Qt 5; a program of ours that pulled it in
# would load both versions of Qt.
checked=0 qt5_users=""
for file in build/bin/* build/lib/* build/tests/* build/bench/*; do
  [ -f "$file" ] || continue
  checked=$((checked + 1))
  if { ldd "$file" 2>/dev/null || true; } | grep 'libQt5' >/dev/null; then
    qt5_users+="  $file"$'\n'
  fi
done
[ "$checked" -gt 0 ] || { echo "FAIL: no program or library in build/ to check"; exit 1; }
[ -z "$qt5_users" ] || { echo "FAIL: linked with Qt 5:"; echo -n "$qt5_users"; exit 1; }
# Nothing after this reads the normal build; under CI its room goes to the sanitizer builds.
drop_after_ci build
echo "ok: no Qt 5 library in any of $checked programs and libraries"

step "AddressSanitizer + UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Leaks and races inside system libraries that are not built for the sanitizers.
export LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp
run_suite build-asan "${unoptimised[@]}" -DOCU_SANITIZE=address,undefined \
          -DOCU_BUILD_BENCH=OFF
drop_after_ci build-asan

# Every phase always runs; one with nothing to run fails, so that a rename cannot skip it.
step "ThreadSanitizer (threaded modules)"
cmake -S . -B build-tsan -G Ninja "${unoptimised[@]}" -DOCU_SANITIZE=thread \
      -DOCU_BUILD_BENCH=OFF >/dev/null
# Only what the threaded tests run: their programs and the programs they start.
threaded=$(cd build-tsan && ctest -N -L threaded | sed -n 's/^ *Test *#[0-9]*: //p')
[ -n "$threaded" ] || { echo "FAIL: no test is labelled threaded"; exit 1; }
# A test may run another test's program with a filter, so the programs come from what each test
# runs, not from its name.
programs=""
for test in $threaded; do
  program=$(grep -rhF --include=CTestTestfile.cmake "add_test([=[$test]=] " build-tsan |
            sed -n 's/^add_test(\[=\[[^]]*\]=\] "\([^"]*\)".*/\1/p' | head -n 1 || true)
  [ -n "$program" ] || { echo "FAIL: no program found for the threaded test $test"; exit 1; }
  programs+=" $(basename "$program")"
done
cmake --build build-tsan -j "$jobs" --target $(echo $programs | tr ' ' '\n' | sort -u) \
      Ocutool ocusim ocuctl TestOff ocu_theme
(cd build-tsan && ctest -j "$ctest_jobs" -L threaded --output-on-failure --timeout 900 \
                      --no-tests=error)
drop_after_ci build-tsan

{
  step "fuzz harnesses, bounded time each"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja "${optimised[@]}" \
        -DOCU_BUILD_FUZZ=ON -DOCU_BUILD_TESTS=OFF -DOCU_BUILD_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs" --target fuzzers
  # One harness per processor at a time; each keeps its own time limit.
  fuzz_one() {  # harness
    local harness=$1 name corpus seeds
    name=$(basename "$harness")
    corpus=build-fuzz/corpus/$name
    mkdir -p "$corpus"
    seeds=fuzz/seeds/$name
    [ -d "$seeds" ] || seeds=
    if "$harness" -max_total_time="${FUZZ_SECONDS:-30}" -timeout=10 -rss_limit_mb=2048 \
        "$corpus" $seeds >"build-fuzz/$name.log" 2>&1; then
      echo "ok: $name ($(grep -c '^#' "build-fuzz/$name.log" || true) status lines)"
    else
      tail -40 "build-fuzz/$name.log"
      echo "FAIL: $name"
      return 1
    fi
  }
  running=() failed=0 harnesses=0
  for harness in build-fuzz/fuzz/*; do
    [ -f "$harness" ] && [ -x "$harness" ] || continue
    harnesses=$((harnesses + 1))
    if [ ${#running[@]} -ge "$cpus" ]; then
      wait "${running[0]}" || failed=1
      running=("${running[@]:1}")
    fi
    fuzz_one "$harness" & running+=($!)
  done
  for pid in "${running[@]}"; do wait "$pid" || failed=1; done
  [ "$harnesses" -gt 0 ] || { echo "FAIL: no fuzz harness in build-fuzz/fuzz"; exit 1; }
  [ "$failed" -eq 0 ] || exit 1
  drop_after_ci build-fuzz
}

step "all tests passed"
