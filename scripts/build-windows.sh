#!/usr/bin/env bash
# Builds trackjoin for 64-bit Windows on Debian 12: cross-compiled with
# MinGW-w64 (cmake/mingw-w64-x86_64.cmake) in Release into build-windows/, as
# static executables that need no DLL beyond Windows' own; the tests run under
# Wine with `ctest --test-dir build-windows`. Installs what it needs when it is
# missing: MinGW-w64 (scripts/setup.sh --windows-build), and for the tests
# Wine, GoogleTest's sources and Node for Windows too (scripts/setup.sh
# --windows).
#   scripts/build-windows.sh              build-windows/trackjoin.exe and the tests
#   scripts/build-windows.sh --no-tests   without the tests, nor what only they need
#   scripts/build-windows.sh --package    also build-windows/trackjoin-VERSION-windows-x86_64.zip
set -euo pipefail
cd "$(dirname "$0")/.."

tests=ON
package=0
for arg in "$@"; do
  case $arg in
    --no-tests) tests=OFF ;;
    --package) package=1 ;;
    *) echo "usage: scripts/build-windows.sh [--no-tests] [--package]" >&2; exit 2 ;;
  esac
done

if [ "$tests" = ON ]; then
  scripts/setup.sh --windows
else
  scripts/setup.sh --windows-build
fi
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DTRACKJOIN_TESTS="$tests" >/dev/null
cmake --build build-windows -j"$(nproc)"
if [ "$package" = 1 ]; then
  cmake --build build-windows --target windows_zip
fi
