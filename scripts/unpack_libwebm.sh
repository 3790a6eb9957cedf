#!/usr/bin/env bash
# Unpacks libwebm's source from the tarball kept in the repository
# (third_party/libwebm-source) into third_party/libwebm (git-ignored) and
# applies our patches to it, in the order of patches/series. Nothing is
# downloaded. The tarball must match the digest in SHA256SUMS beside it
# before anything is unpacked.
#   scripts/unpack_libwebm.sh                unpacks and patches, unless that tree is already there
#   scripts/unpack_libwebm.sh --is-current   exits 0 when that tree is there, else 1
set -euo pipefail
cd "$(dirname "$0")/.."

source_dir=third_party/libwebm-source
patches=$source_dir/patches
dest=third_party/libwebm

# SHA256SUMS holds one line: the digest, two spaces, the tarball's name.
read -r digest tarball < "$source_dir/SHA256SUMS"
mapfile -t series < <(grep -v -e '^#' -e '^$' "$patches/series")

# A tree unpacked from this very tarball and patched with these very patches
# is marked with the tarball's digest and one over the series and its files.
marker="$digest $(cd "$patches" && sha256sum series "${series[@]}" | sha256sum | cut -d' ' -f1)"
is_current() { [ "$(cat "$dest/.source-digest" 2>/dev/null)" = "$marker" ]; }
[ "${1:-}" = "--is-current" ] && { is_current; exit; }
is_current && exit 0

actual=$(sha256sum "$source_dir/$tarball" | cut -d' ' -f1)
if [ "$actual" != "$digest" ]; then
  echo "unpack_libwebm: $source_dir/$tarball has sha256 $actual, expected $digest; refusing to build from it" >&2
  exit 1
fi

rm -rf "$dest.tmp"
mkdir -p "$dest.tmp"
tar -xJf "$source_dir/$tarball" -C "$dest.tmp" --strip-components=1
for name in "${series[@]}"; do
  # No fuzz: each patch must apply exactly where it was made.
  patch -s -p1 --fuzz=0 --no-backup-if-mismatch -d "$dest.tmp" -i "$PWD/$patches/$name" ||
    { echo "unpack_libwebm: $patches/$name does not apply" >&2; exit 1; }
done
echo "$marker" > "$dest.tmp/.source-digest"
rm -rf "$dest"
mv "$dest.tmp" "$dest"
