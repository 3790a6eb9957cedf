#!/usr/bin/env bash
# Builds the app into app/dist, a static folder any static host serves:
# the package's WebAssembly core (web/build.sh), esbuild from
# app/package-lock.json, then app/build.mjs.
#   app/build.sh
#   python3 -m http.server -d app/dist 8080     (then open http://localhost:8080)
set -euo pipefail
cd "$(dirname "$0")/.."
web/build.sh
if [ ! app/node_modules/.package-lock.json -nt app/package-lock.json ]; then
  (cd app && npm ci --no-audit --no-fund)
fi
node app/build.mjs
