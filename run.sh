#!/usr/bin/env bash
# Installs what building needs when it is missing (no test tool), builds
# trackjoin, its man page and its copyright file in Release into build/
# (ready for `cmake --install build`), and runs it.
#   ./run.sh VIDEO.webm AUDIO.webm OUTPUT.webm   joins them; returns the tool's status
#   ./run.sh                                     joins the bundled samples into joined.webm
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh >&2
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTRACKJOIN_TESTS=OFF >/dev/null
# The man page and the licences too: `cmake --install build` installs them
# beside the binary.
cmake --build build -j"$(nproc)" --target trackjoin man_page copyright_file >/dev/null

if [ $# -eq 0 ]; then
  status=0
  build/trackjoin samples/video.webm samples/audio.webm joined.webm || status=$?
  [ "$status" = 0 ] && echo "Joined samples/video.webm and samples/audio.webm into joined.webm"
  exit "$status"
fi
exec build/trackjoin "$@"
