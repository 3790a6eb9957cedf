#!/usr/bin/env bash
# Builds the package's WebAssembly cores with Debian's clang, wasi-libc and
# libc++-dev-wasm32 (scripts/setup.sh --web installs them):
# - web/src/trackjoin.wasm, the join and the command line's run over files,
#   for Node and for users who serve a core themselves;
# - web/src/core_wasm.js, the join alone, gzipped and in base64, which
#   travels inside the package's JavaScript so that no bundler has to find a
#   .wasm file, and a page loads no code for files it cannot have.
# The licences go beside them.
#   web/build.sh            build into build-wasm/, copy into web/
#   web/build.sh --pack     then npm pack: web/trackjoin-VERSION.tgz
set -euo pipefail
cd "$(dirname "$0")/.."
# --fresh: the toolchain file's flags take effect in a folder configured before.
cmake --fresh -S . -B build-wasm -DCMAKE_TOOLCHAIN_FILE=web/wasm/toolchain.cmake -DTRACKJOIN_WASM=ON \
  -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
cmake --build build-wasm -j"$(nproc)" >/dev/null
cp build-wasm/trackjoin.wasm web/src/trackjoin.wasm
# Gzipped, the base64 text compresses to about three quarters of what the
# plain core's does. -n: no name or time in the header, so the same core
# gives the same bytes.
{
  echo "// The browsers' WebAssembly core (the join alone), gzipped, in base64; made by web/build.sh."
  printf 'export default "%s";\n' "$(gzip -9 -n -c build-wasm/trackjoin_join.wasm | base64 -w0)"
} > web/src/core_wasm.js
# The package command catches the command line's signals: the one list,
# platform/caught_signals.def.
{
  echo "// The signals the command line catches (platform/caught_signals.def); made by web/build.sh."
  printf 'export default [%s];\n' \
    "$(sed -n "s/^TRACKJOIN_SIGNAL(\([A-Z0-9]*\))$/'\1'/p" platform/caught_signals.def | paste -sd, | sed 's/,/, /g')"
} > web/src/node/caught_signals.js
cp LICENSE web/LICENSE
cp third_party/libwebm/LICENSE.TXT web/LICENSE-libwebm.txt
if [ "${1:-}" = "--pack" ]; then
  (cd web && npm pack --silent >/dev/null)
fi
