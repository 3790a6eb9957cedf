#!/usr/bin/env bash
# Runs a Windows program under Wine, headless and quiet, in a Wine prefix of
# its own, and exits with the program's status: CMake's emulator for the
# Windows build (cmake/mingw-w64-x86_64.cmake).
#   scripts/wine-run.sh PREFIX PROGRAM.exe [ARGS...]   runs PROGRAM.exe in PREFIX
#   scripts/wine-run.sh --boot PREFIX                  makes PREFIX, once, so that the
#                                                      first test does not pay for it
# No display is needed. Mono and Gecko (.NET and the HTML engine) are turned
# off, so that making a prefix never offers to install them.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: scripts/wine-run.sh PREFIX PROGRAM.exe [ARGS...] | --boot PREFIX" >&2
  exit 2
fi

export WINEDEBUG=-all
export WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

if [ "$1" = --boot ]; then
  export WINEPREFIX=$2
  booted=$WINEPREFIX/.booted
  [ -f "$booted" ] && exit 0
  # A prefix left half-made by an interrupted boot is made again.
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # Wine's own notes (no 32-bit Wine here) go to a log, shown on failure.
  log=$WINEPREFIX/boot.log
  if ! { wineboot -i && wineserver -w; } > "$log" 2>&1; then
    echo "making the Wine prefix $WINEPREFIX failed:" >&2
    cat "$log" >&2
    exit 1
  fi
  touch "$booted"
  exit 0
fi

export WINEPREFIX=$1
shift
exec wine "$@"
