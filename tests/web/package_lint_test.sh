#!/usr/bin/env bash
# The package as registries and TypeScript users see it: publint finds no
# fault in package.json and its files, and @arethetypeswrong/cli finds every
# entry's types for ESM users under node16 and bundler resolution (the
# package is ESM only; trackjoin.wasm is an asset, not a module).
#   tests/web/package_lint_test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tools="$root/tests/web/lint/node_modules/.bin"
[ -x "$tools/attw" ] && [ -x "$tools/publint" ] || {
  echo "FAIL: tests/web/lint is not installed (scripts/setup.sh --web installs it)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
(cd "$root/web" && npm pack --silent --pack-destination "$work" >/dev/null)
if ! "$tools/publint" run "$root/web" --strict > "$work/publint.log" 2>&1; then
  echo "FAIL: publint:"; cat "$work/publint.log"; failed=$((failed + 1))
fi
if ! "$tools/attw" "$work"/trackjoin-*.tgz --profile esm-only --exclude-entrypoints trackjoin.wasm \
    > "$work/attw.log" 2>&1; then
  echo "FAIL: attw:"; cat "$work/attw.log"; failed=$((failed + 1))
fi
echo "package lint: $((2 - failed)) passed, $failed failed"
[ "$failed" = 0 ]
