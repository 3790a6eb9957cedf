#!/usr/bin/env bash
# Installs what is missing, builds trackjoin and its tests, and runs the whole
# suite through CTest: the Release build (with the browser tests), the same
# tests built with AddressSanitizer and UndefinedBehaviorSanitizer, and the
# fuzzer over its known inputs plus 60 seconds of fuzzing. Exits non-zero on
# any failure.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh --browser
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTRACKJOIN_TESTS=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

CXX=clang++ cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRACKJOIN_SANITIZE=ON \
  -DTRACKJOIN_TESTS=ON >/dev/null
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRACKJOIN_FUZZ=ON \
  -DTRACKJOIN_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$jobs"
ctest --test-dir build-fuzz --output-on-failure
