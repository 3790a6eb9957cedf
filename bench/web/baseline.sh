#!/usr/bin/env bash
# Builds the package as released at 1.1.0 into bench/web/build/trackjoin-1.1.0/
# (git-ignored), once, so that the benchmark measures it beside the current
# one in the same run: a temporary git worktree at the release's commit, the
# unpacked libwebm copied into it, and that commit's own web/build.sh.
#   bench/web/baseline.sh    prints the folder
set -euo pipefail
cd "$(dirname "$0")"
root=$(cd ../.. && pwd)
release=b2172ee0501161034b80d53b1ce9f2c4f95cea78
built=$PWD/build/trackjoin-1.1.0
if [ -f "$built/commit" ] && [ "$(cat "$built/commit")" = "$release" ]; then
  echo "$built"
  exit 0
fi
[ -f "$root/third_party/libwebm/mkvparser/mkvparser.cc" ] || {
  echo "bench/web: no libwebm in third_party/ (scripts/setup.sh unpacks it)" >&2
  exit 1
}

tree=$(mktemp -d "${TMPDIR:-/tmp}/trackjoin-1.1.0-XXXXXX")
remove_tree() {
  git -C "$root" worktree remove --force "$tree" 2>/dev/null || rm -rf "$tree"
  git -C "$root" worktree prune
}
trap remove_tree EXIT
echo "building: the package 1.1.0 (commit ${release:0:7}) in a temporary worktree" >&2
git -C "$root" worktree add --detach --quiet "$tree" "$release"
cp -a "$root/third_party" "$tree/"
"$tree/web/build.sh"
rm -rf "$built"
mkdir -p "$built"
cp "$tree"/web/{package.json,trackjoin.js,trackjoin-worker.js,trackjoin.wasm} "$built/"
echo "$release" > "$built/commit"
echo "$built"
