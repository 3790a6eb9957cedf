#!/usr/bin/env bash
# The web benchmark (bench.mjs says what it measures): installs its npm
# packages (mediabunny, @ffmpeg/ffmpeg with @ffmpeg/core and @ffmpeg/util,
# esbuild; and puppeteer-core for tests/browser) from their lock files with
# npm ci, brings the package's WebAssembly core up to date (web/build.sh),
# makes the inputs, and runs.
#   bench/web/run.sh            3-second, 10-minute and one-hour pairs, 5 timed runs per option
#   bench/web/run.sh --smoke    the 3-second pair only, one timed run per option
#   RUNS=N bench/web/run.sh     N timed runs per option
set -euo pipefail
cd "$(dirname "$0")"
root=$(cd ../.. && pwd)
[ -x "$root/build/trackjoin" ] || { echo "bench/web: build the tool first (./run.sh or ./test.sh)" >&2; exit 1; }
for program in node npm ffmpeg ffprobe gzip /usr/bin/chromium /usr/bin/firefox-esr /usr/bin/pulseaudio; do
  command -v "$program" >/dev/null || { echo "bench/web: $program is missing (scripts/setup.sh --test --browser installs it)" >&2; exit 1; }
done
case "${1:-}" in
  --smoke) pairs=(3s) ;;
  "") pairs=(3s 10m 1h) ;;
  *) echo "usage: bench/web/run.sh [--smoke]" >&2; exit 2 ;;
esac

# npm ci leaves node_modules/.package-lock.json behind: reinstall when the lock file is newer.
install() {  # install FOLDER
  if [ ! "$1/node_modules/.package-lock.json" -nt "$1/package-lock.json" ]; then
    echo "installing: the npm packages of $1 (npm ci)"
    (cd "$1" && npm ci --no-audit --no-fund --loglevel=error)
  fi
}
install .
install "$root/tests/browser"
echo "building: the package's WebAssembly core (web/build.sh)"
"$root/web/build.sh"

../make_inputs.sh "${pairs[@]}"
exec node bench.mjs "$@"
