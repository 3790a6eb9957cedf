#!/usr/bin/env bash
# Set-up needs no network for libwebm. In a copy of the tracked files, with
# apt-get, apt-cache, apt, curl and wget that fail first on PATH,
# scripts/setup.sh unpacks libwebm from the tarball in the repository; the
# tree is then exactly the tarball with the patches of patches/series, and
# CMake configures against it. The marker keeps a current tree and redoes a
# stale one; a tarball whose digest is wrong is refused.
#   tests/offline_setup_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

tree=$work/tree
libwebm=$tree/third_party/libwebm
committed=$tree/third_party/libwebm-source
mkdir "$tree"
git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
  tar -C "$source_dir" --null -T - -cf - | tar -C "$tree" -xf -
[ ! -e "$libwebm" ] || fail "the copy of the tracked files already holds third_party/libwebm"

mkdir "$work/stubs"
for tool in apt-get apt-cache apt curl wget; do
  printf '#!/bin/sh\necho "%s $*" >> "%s"\necho "%s: no network here" >&2\nexit 100\n' \
    "$tool" "$work/network-calls" "$tool" > "$work/stubs/$tool"
  chmod +x "$work/stubs/$tool"
done
offline() { PATH="$work/stubs:$PATH" "$@"; }

# Set-up as ./run.sh runs it.
(cd "$tree" && offline scripts/setup.sh > "$work/setup.out" 2>&1) ||
  fail "scripts/setup.sh: $(cat "$work/setup.out") $(cat "$tree/build/setup.log")"
[ ! -e "$work/network-calls" ] || fail "set-up called: $(cat "$work/network-calls")"
grep -q "^unpacking: libwebm" "$work/setup.out" || fail "set-up did not unpack libwebm: $(cat "$work/setup.out")"
(cd "$tree" && scripts/unpack_libwebm.sh --is-current) || fail "the unpacked tree is not marked current"

# The tree less the patches, taken off in reverse order, is the tarball.
mapfile -t series < <(grep -v -e '^#' -e '^$' "$committed/patches/series")
[ ${#series[@]} -gt 0 ] || fail "patches/series names no patch"
cp -a "$libwebm" "$work/unpatched"
rm "$work/unpatched/.source-digest"
for ((i = ${#series[@]} - 1; i >= 0; i--)); do
  patch -s -R -p1 --fuzz=0 --no-backup-if-mismatch -d "$work/unpatched" -i "$committed/patches/${series[i]}" ||
    fail "${series[i]} is not applied in the unpacked tree"
done
mkdir "$work/tarball"
tarball=$(awk '{print $2}' "$committed/SHA256SUMS")
tar -xJf "$committed/$tarball" -C "$work/tarball" --strip-components=1
diff -r "$work/tarball" "$work/unpatched" > "$work/tree.diff" ||
  fail "the unpacked tree is not the tarball with the patches: $(head -40 "$work/tree.diff")"
# The licence kept beside the tarball is the tarball's own.
for file in LICENSE.TXT PATENTS.TXT; do
  cmp -s "$committed/$file" "$work/tarball/$file" || fail "third_party/libwebm-source/$file differs from the tarball's"
done

(cd "$tree" && offline cmake -S . -B build -DTRACKJOIN_TESTS=OFF > "$work/cmake.out" 2>&1) ||
  fail "cmake could not configure: $(cat "$work/cmake.out")"
grep -q "^LIBWEBM_SOURCE_DIR:PATH=$libwebm\$" "$tree/build/CMakeCache.txt" ||
  fail "cmake did not take third_party/libwebm: $(grep LIBWEBM_SOURCE_DIR "$tree/build/CMakeCache.txt")"
[ ! -e "$work/network-calls" ] || fail "cmake called: $(cat "$work/network-calls")"

# A current tree is kept as it is; one whose patches changed is unpacked
# again. A file left in the tree tells which happened.
touch "$libwebm/left-here"
(cd "$tree" && offline scripts/unpack_libwebm.sh) || fail "unpacking a current tree failed"
[ -e "$libwebm/left-here" ] || fail "a current tree was unpacked again"
sed -i '1i A changed explanation.' "$committed/patches/${series[0]}"
! (cd "$tree" && scripts/unpack_libwebm.sh --is-current) || fail "a tree whose patches changed is marked current"
(cd "$tree" && offline scripts/unpack_libwebm.sh) || fail "unpacking a stale tree failed"
[ ! -e "$libwebm/left-here" ] || fail "a stale tree was kept"
(cd "$tree" && scripts/unpack_libwebm.sh --is-current) || fail "the tree unpacked again is not marked current"

# A tarball that is not the one whose digest is kept is refused, and nothing
# is unpacked from it.
rm -rf "$libwebm"
printf 'x' >> "$committed/$tarball"
if (cd "$tree" && offline scripts/unpack_libwebm.sh > "$work/unpack.out" 2>&1); then
  fail "a tarball with another digest was unpacked"
fi
grep -q "refusing to build from it" "$work/unpack.out" || fail "no word of the digest: $(cat "$work/unpack.out")"
[ ! -e "$libwebm" ] || fail "a tree was unpacked from a tarball with another digest"
[ ! -e "$work/network-calls" ] || fail "unpacking called: $(cat "$work/network-calls")"
echo "offline set-up test: 1 passed, 0 failed"
