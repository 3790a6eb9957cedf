#!/usr/bin/env bash
# clang-tidy finds nothing (.clang-tidy: its checks, every finding an error)
# in our C++ that BUILD_DIR compiles: every file of its compile database but
# libwebm's and GoogleTest's.
#   tests/tidy_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
command -v clang-tidy >/dev/null || { echo "FAIL: clang-tidy is missing (scripts/setup.sh --test installs it)"; exit 1; }
[ -f "$build/compile_commands.json" ] || { echo "FAIL: no $build/compile_commands.json"; exit 1; }
python3 -c '
import json, sys
root = sys.argv[2] + "/"
for entry in json.load(open(sys.argv[1])):
    name = entry["file"]
    if name.startswith(root) and not name.startswith(root + "third_party/"):
        print(name)
' "$build/compile_commands.json" "$root" | sort -u |
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet 2>/dev/null
echo "tidy: no finding"
