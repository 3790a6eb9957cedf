#!/usr/bin/env bash
# Builds the package's WebAssembly core, web/trackjoin.wasm, with Debian's
# clang, wasi-libc and libc++-dev-wasm32 (scripts/setup.sh --web installs
# them), and puts libwebm's licence beside it for the package.
#   web/build.sh            build into build-wasm/, copy into web/
#   web/build.sh --pack     then npm pack: web/trackjoin-VERSION.tgz
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-wasm -DCMAKE_TOOLCHAIN_FILE=web/wasm/toolchain.cmake -DTRACKJOIN_WASM=ON \
  -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
cmake --build build-wasm -j"$(nproc)" >/dev/null
cp build-wasm/trackjoin.wasm web/trackjoin.wasm
cp third_party/libwebm/LICENSE.TXT web/LICENSE-libwebm.txt
if [ "${1:-}" = "--pack" ]; then
  (cd web && npm pack --silent >/dev/null)
fi
