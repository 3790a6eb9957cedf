#!/usr/bin/env bash
# The live benchmark of one length (bench.mjs says what it measures):
# installs its npm packages (fix-webm-duration, webm-duration-fix, ts-ebml,
# esbuild; and puppeteer-core for tests/browser) from their lock files with
# npm ci, brings the package's WebAssembly core up to date (web/build.sh),
# packs the package (npm pack of web/) into bench/live/build/trackjoin,
# bundles webm-duration-fix for the page, makes the recordings
# (make_recordings.sh) and runs. The tables go to bench/live/results-PAIR.md
# and are printed.
#   bench/live/run.sh --pair 10m|1h [--browser chromium|firefox]
#   RUNS=N          runs of every option (default 1)
#   RATE=R          the replay's speed against real time (default 60)
#   FINISH_LIMIT=S  the bound from the last chunk to the output (default 120 s for 10m, 600 s for 1h)
#   SEEK_LIMIT=S    the bound of each wait of the playback (default 30 s)
set -euo pipefail
cd "$(dirname "$0")"
root=$(cd ../.. && pwd)
usage() { echo "usage: bench/live/run.sh --pair 10m|1h [--browser chromium|firefox]" >&2; exit 2; }
pair=
args=("$@")
while [ $# -gt 0 ]; do
  case "$1 ${2:-}" in
    "--pair 10m" | "--pair 1h") pair=$2 ;;
    "--browser chromium" | "--browser firefox") ;;
    *) usage ;;
  esac
  shift 2
done
[ -n "$pair" ] || usage
for program in node npm tar python3 ffmpeg ffprobe mkvinfo /usr/bin/chromium /usr/bin/firefox-esr /usr/bin/pulseaudio; do
  command -v "$program" >/dev/null || { echo "bench/live: $program is missing (scripts/setup.sh --test --browser --web installs it)" >&2; exit 1; }
done

"$root/bench/install_packages.sh" . "$root/tests/browser"

echo "building: the package's WebAssembly core (web/build.sh), then npm pack" >&2
"$root/web/build.sh"
rm -rf build
mkdir -p build/trackjoin
version=$(node -p "require('$root/web/package.json').version")
(cd "$root/web" && npm pack --silent --pack-destination "$OLDPWD/build" >/dev/null)
tar -xzf "build/trackjoin-$version.tgz" -C build/trackjoin --strip-components=1
# webm-duration-fix is CommonJS for bundlers (with the npm packages buffer and events): bundled as an app would.
node_modules/.bin/esbuild node_modules/webm-duration-fix/lib/index.js --bundle --minify --format=iife \
  --global-name=webmDurationFix --log-level=error --outfile=build/webm-duration-fix.js

./make_recordings.sh "$pair"
exec node bench.mjs "${args[@]}"
