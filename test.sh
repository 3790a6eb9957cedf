#!/usr/bin/env bash
# Installs what is missing, builds trackjoin, its tests, the web package's
# WebAssembly core and the app (app/build.sh builds both), and runs the
# whole suite through CTest: the Release build (with the web package's, the
# app's and the browser tests), the same
# tests built with AddressSanitizer and UndefinedBehaviorSanitizer, the
# fuzzer over its known inputs plus 60 seconds of fuzzing, and the Windows
# build (cross-compiled with MinGW-w64) with its tests under Wine. Exits
# non-zero on any failure, and ends with one line that adds up all four runs.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh --test --browser --web
jobs=$(nproc)
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT

run_ctest() {  # run_ctest BUILD_DIR [ctest options]
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure "$@" | tee -a "$summary"
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTRACKJOIN_TESTS=ON >/dev/null
cmake --build build -j"$jobs"
app/build.sh
run_ctest build -j"$jobs"

CXX=clang++ cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRACKJOIN_SANITIZE=ON \
  -DTRACKJOIN_TESTS=ON >/dev/null
cmake --build build-sanitize -j"$jobs"
run_ctest build-sanitize -j"$jobs"

CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRACKJOIN_FUZZ=ON \
  -DTRACKJOIN_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$jobs"
run_ctest build-fuzz

scripts/build-windows.sh
run_ctest build-windows -j"$jobs"

# "N% tests passed, F tests failed out of T" from each run, added up.
awk '/tests passed, .* tests failed out of/ {failed += $4; total += $NF}
     END {printf "all builds: %d passed, %d failed\n", total - failed, failed}' "$summary"
