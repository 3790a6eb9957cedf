#!/usr/bin/env bash
# Installs what building and testing trackjoin needs on Debian 12, and fetches
# libwebm's source (the parser and muxer are built from it). Idempotent: each
# step is skipped when its result is already there.
#   scripts/setup.sh          packages for building and testing, libwebm source
#   scripts/setup.sh --browser  also Chromium and playwright-core for the browser tests
set -euo pipefail
cd "$(dirname "$0")/.."

want_browser=0
[ "${1:-}" = "--browser" ] && want_browser=1

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

apt_updated=0
apt_install() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$apt_updated" = 0 ]; then
    as_root apt-get update -qq
    apt_updated=1
  fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

apt_install build-essential cmake clang llvm libclang-rt-14-dev libgtest-dev libgmock-dev \
  libbenchmark-dev ffmpeg mkvtoolnix valgrind time bc xz-utils dpkg-dev ca-certificates

scripts/fetch_libwebm.sh

if [ "$want_browser" = 1 ]; then
  apt_install chromium
  command -v npm >/dev/null || apt_install nodejs npm
  if [ ! -d tests/browser/node_modules/playwright-core ]; then
    (cd tests/browser && npm ci --no-audit --no-fund --silent)
  fi
fi
