#!/usr/bin/env bash
# The web benchmark of one pair (bench.mjs says what it measures): installs
# its npm packages (mediabunny, @ffmpeg/ffmpeg with @ffmpeg/core and
# @ffmpeg/util, esbuild; and puppeteer-core for tests/browser) from their lock
# files with npm ci, brings the package's WebAssembly core up to date
# (web/build.sh), builds the package 1.1.0 once (baseline.sh), makes the
# inputs, and runs. The table goes to bench/web/results-PAIR.md and is printed.
#   bench/web/run.sh --pair 3s|10m|1h   one pair, 5 timed rounds of every option
#   bench/web/run.sh --smoke            the 3-second pair, one timed round
#   RUNS=N bench/web/run.sh --pair P    N timed rounds
#   FLOOR_OUTPUT=auto|opfs|blob         the floor's output in Blob mode (auto: as the package)
#   FLOOR_READ=auto|stream|filereadersync  how the floor reads a Blob (auto: as the package)
#   CALL_LIMIT=SECONDS                  the bound of each call into a browser (default 120, 300
#                                       or 600 by pair); past it the option fails
set -euo pipefail
cd "$(dirname "$0")"
root=$(cd ../.. && pwd)
case "${1:-} ${2:-}" in
  "--smoke ") ;;
  "--pair 3s" | "--pair 10m" | "--pair 1h") ;;
  *) echo "usage: bench/web/run.sh --pair 3s|10m|1h | --smoke" >&2; exit 2 ;;
esac
pair=${2:-3s}
[ -x "$root/build/trackjoin" ] || { echo "bench/web: build the tool first (./run.sh or ./test.sh)" >&2; exit 1; }
for program in node npm git ffmpeg ffprobe gzip /usr/bin/chromium /usr/bin/firefox-esr /usr/bin/pulseaudio \
  /usr/bin/WebKitWebDriver /usr/bin/xvfb-run /usr/bin/xauth; do
  command -v "$program" >/dev/null || { echo "bench/web: $program is missing (scripts/setup.sh --test --browser installs it)" >&2; exit 1; }
done

"$root/bench/install_packages.sh" . "$root/tests/browser"
echo "building: the package's WebAssembly core (web/build.sh)" >&2
"$root/web/build.sh"
./baseline.sh >/dev/null

../make_inputs.sh "$pair"
exec node bench.mjs "$@"
