#!/usr/bin/env bash
# Installs what trackjoin needs on Debian 12, and only that: each step is
# skipped when its result is already there. One line per step; the package
# manager's own output goes to build/setup.log, whose path is printed when a
# step fails.
#   scripts/setup.sh                    building and running: the compiler, cmake, and libwebm's
#                                       source unpacked from the repository
#   scripts/setup.sh --test             also the test tools: clang with the sanitizers and libFuzzer,
#                                       clang-format, clang-tidy, GoogleTest, Google Benchmark, ffmpeg,
#                                       MKVToolNix, valgrind, strace, man
#   scripts/setup.sh --test --browser   also Chromium, Firefox ESR, PulseAudio (headless Firefox plays into
#                                       its null sink), puppeteer-core for the browser tests, axe-core
#                                       for the app's, and
#                                       WebKitGTK's WebDriver and MiniBrowser with Xvfb and xauth
#                                       (xvfb-run gives MiniBrowser its display)
#   scripts/setup.sh --web              also the WebAssembly toolchain (clang, wasi-libc,
#                                       libc++-dev-wasm32), Node for the web package, and the package
#                                       checkers, bundlers, TypeScript compilers and JavaScript runtimes
#                                       its tests use (npm, from lock files)
#   scripts/setup.sh --windows          also MinGW-w64 (C++ for Windows, POSIX threads), Wine to run
#                                       its tests, GoogleTest's sources to build for it, and Node for
#                                       Windows (npm, from a lock file)
#   scripts/setup.sh --windows-build    also MinGW-w64 alone: what building trackjoin.exe and its zip
#                                       needs
set -euo pipefail
cd "$(dirname "$0")/.."

want_test=0
want_browser=0
want_web=0
want_windows=0
for arg in "$@"; do
  case $arg in
    --test) want_test=1 ;;
    --browser) want_browser=1 ;;
    --web) want_web=1 ;;
    --windows) want_windows=tests ;;
    --windows-build) [ "$want_windows" = tests ] || want_windows=build ;;
    *) echo "usage: scripts/setup.sh [--test] [--browser] [--web] [--windows | --windows-build]" >&2; exit 2 ;;
  esac
done

mkdir -p build
log="$PWD/build/setup.log"
: > "$log"

# step WHAT COMMAND...: says what it does, runs COMMAND into the log.
step() {
  local what=$1
  shift
  echo "$what"
  if ! "$@" >> "$log" 2>&1; then
    echo "setup failed at '$what'; its output is in $log" >&2
    exit 1
  fi
}

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

apt_updated=0
apt_install() {
  local missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$apt_updated" = 0 ]; then
    step "updating: the package lists" as_root apt-get update
    apt_updated=1
  fi
  step "installing: ${missing[*]}" as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
}

apt_install build-essential cmake xz-utils patch
scripts/unpack_libwebm.sh --is-current ||
  step "unpacking: libwebm 1.0.0.32 with our patches (third_party/libwebm-source)" scripts/unpack_libwebm.sh

if [ "$want_test" = 1 ]; then
  apt_install clang clang-format clang-tidy llvm libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev \
    ffmpeg mkvtoolnix valgrind strace time bc man-db
fi

if [ "$want_browser" = 1 ]; then
  apt_install chromium firefox-esr pulseaudio webkit2gtk-driver xvfb xauth
  command -v npm >/dev/null || apt_install nodejs npm
  if [ ! -d tests/browser/node_modules/puppeteer-core ]; then
    step "installing: puppeteer-core (npm)" sh -c 'cd tests/browser && npm ci --no-audit --no-fund'
  fi
  if [ ! tests/app/node_modules/.package-lock.json -nt tests/app/package-lock.json ]; then
    step "installing: axe-core for the app's tests (npm)" sh -c 'cd tests/app && npm ci --no-audit --no-fund'
  fi
fi

if [ "$want_web" = 1 ]; then
  apt_install clang lld wasi-libc libc++-dev-wasm32 libclang-rt-dev-wasm32
  command -v npm >/dev/null || apt_install nodejs npm
  if [ ! tests/web/lint/node_modules/.package-lock.json -nt tests/web/lint/package-lock.json ]; then
    step "installing: publint, @arethetypeswrong/cli and eslint (npm)" sh -c 'cd tests/web/lint && npm ci --no-audit --no-fund'
  fi
  if [ ! tests/web/bundlers/node_modules/.package-lock.json -nt tests/web/bundlers/package-lock.json ]; then
    step "installing: webpack, Vite 7 and 8, Rollup, Parcel and esbuild for the bundler matrix (npm)" \
      sh -c 'cd tests/web/bundlers && npm ci --no-audit --no-fund'
  fi
  if [ ! tests/web/types/node_modules/.package-lock.json -nt tests/web/types/package-lock.json ]; then
    step "installing: TypeScript 7, 5.9 and 5.6 and Node's types for the types check (npm)" \
      sh -c 'cd tests/web/types && npm ci --no-audit --no-fund'
  fi
  if [ ! tests/web/runtimes/node_modules/.package-lock.json -nt tests/web/runtimes/package-lock.json ]; then
    step "installing: Node 18, 20, 22 and 24, Bun and Deno for the runtimes test (npm)" \
      sh -c 'cd tests/web/runtimes && npm ci --no-audit --no-fund'
  fi
fi

if [ "$want_windows" = build ]; then
  apt_install g++-mingw-w64-x86-64-posix
elif [ "$want_windows" = tests ]; then
  apt_install g++-mingw-w64-x86-64-posix wine wine64 googletest
  command -v npm >/dev/null || apt_install nodejs npm
  # Its package says os win32, which npm refuses on Linux unless forced.
  if [ ! tests/command_table/windows-node/node_modules/.package-lock.json -nt \
       tests/command_table/windows-node/package-lock.json ]; then
    step "installing: Node for Windows, run under Wine by the command table (npm)" \
      sh -c 'cd tests/command_table/windows-node && npm ci --force --no-audit --no-fund'
  fi
fi
