#!/usr/bin/env bash
# Builds the package's WebAssembly core with Debian's clang, wasi-libc and
# libc++-dev-wasm32 (scripts/setup.sh --web installs them): web/src/trackjoin.wasm
# for Node and for users who serve it themselves, and the same bytes in
# web/src/core_wasm.js, which travels inside the package's JavaScript so that
# no bundler has to find a .wasm file. The licences go beside them.
#   web/build.sh            build into build-wasm/, copy into web/
#   web/build.sh --pack     then npm pack: web/trackjoin-VERSION.tgz
set -euo pipefail
cd "$(dirname "$0")/.."
# --fresh: the toolchain file's flags take effect in a folder configured before.
cmake --fresh -S . -B build-wasm -DCMAKE_TOOLCHAIN_FILE=web/wasm/toolchain.cmake -DTRACKJOIN_WASM=ON \
  -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
cmake --build build-wasm -j"$(nproc)" >/dev/null
cp build-wasm/trackjoin.wasm web/src/trackjoin.wasm
{
  echo '// The WebAssembly core (web/src/trackjoin.wasm) in base64, made by web/build.sh.'
  printf 'export default "%s";\n' "$(base64 -w0 build-wasm/trackjoin.wasm)"
} > web/src/core_wasm.js
cp LICENSE web/LICENSE
cp third_party/libwebm/LICENSE.TXT web/LICENSE-libwebm.txt
if [ "${1:-}" = "--pack" ]; then
  (cd web && npm pack --silent >/dev/null)
fi
