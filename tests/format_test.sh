#!/usr/bin/env bash
# The C++ of the repository (but libwebm's) is as .clang-format lays it out:
# clang-format lists every line it would change, and the test fails on one.
#   tests/format_test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "FAIL: clang-format is missing (scripts/setup.sh --test installs it)"; exit 1; }
git ls-files '*.cc' '*.h' | grep -v '^third_party/' | xargs clang-format --dry-run --Werror
echo "format: every C++ file as .clang-format lays it out"
