#!/usr/bin/env bash
# Fetches libwebm's source from Debian's source package and unpacks it into
# third_party/libwebm (git-ignored). apt runs with a private sources list and
# lists directory, so the machine's apt configuration is left as it was. The
# tarball must match a known digest before anything is unpacked.
#
# 1.0.0.32 comes from Debian's development suite (sid) on the machine's own
# mirror; only its orig tarball is taken. Over 1.0.0.29 it puts a cue point at
# a cluster start only on a key frame, and bounds-checks more of the parser.
set -euo pipefail
cd "$(dirname "$0")/.."

version=1.0.0.32-1
tarball=libwebm_1.0.0.32.orig.tar.xz
digest=1c8331daaa8f4281b8db1374e8b4714aa0e51d24537b426a013ba4f3a6a67a47
dest=third_party/libwebm
work=third_party/.apt

# Our changes to libwebm, documented at the top of the patch file.
patch_file=scripts/libwebm.patch
# A tree unpacked from this very tarball and patched with this very patch is
# marked with both digests.
marker="$digest $(sha256sum "$patch_file" | cut -d' ' -f1)"
#   scripts/fetch_libwebm.sh --is-current   exits 0 when that tree is there, else 1
is_current() { [ "$(cat "$dest/.source-digest" 2>/dev/null)" = "$marker" ]; }
[ "${1:-}" = "--is-current" ] && { is_current; exit; }
is_current && exit 0

# The tarball is downloaded only when it is not already here.
if [ "$(sha256sum "$work/download/$tarball" 2>/dev/null | cut -d' ' -f1)" != "$digest" ]; then
  # The machine's own Debian mirror for bookworm, in deb822 or one-line form.
  mirror=$(
    { for f in /etc/apt/sources.list.d/*.sources; do [ -f "$f" ] && cat "$f" && echo; done; } |
      awk 'BEGIN{RS=""} /Types:[^\n]*deb/ && /Suites:[^\n]*bookworm([ \n]|$)/ && !/security/ {
             if (match($0, /URIs:[ \t]*[^ \t\n]+/)) { s=substr($0, RSTART, RLENGTH); sub(/URIs:[ \t]*/, "", s); print s; exit } }'
  )
  if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
    mirror=$(awk '$1=="deb" && $3=="bookworm" {print $2; exit}' /etc/apt/sources.list)
  fi
  [ -n "$mirror" ] || { echo "fetch_libwebm: no Debian bookworm entry in the apt sources" >&2; exit 1; }

  mkdir -p "$work/lists/partial" "$work/sourceparts" "$work/download"
  echo "deb-src $mirror sid main" > "$work/sources.list"
  apt_opts=(-o APT::Sandbox::User=root -o "Dir::Etc::SourceList=$PWD/$work/sources.list"
            -o "Dir::Etc::SourceParts=$PWD/$work/sourceparts"
            -o "Dir::State::Lists=$PWD/$work/lists")
  apt-get "${apt_opts[@]}" -qq update
  (cd "$work/download" && apt-get "${apt_opts[@]}" -qq source --download-only --tar-only "libwebm=$version")
fi

actual=$(sha256sum "$work/download/$tarball" | cut -d' ' -f1)
if [ "$actual" != "$digest" ]; then
  echo "fetch_libwebm: $tarball has sha256 $actual, expected $digest; refusing to build from it" >&2
  exit 1
fi

rm -rf "$dest.tmp"
mkdir -p "$dest.tmp"
tar -xJf "$work/download/$tarball" -C "$dest.tmp" --strip-components=1
patch -s -p1 -d "$dest.tmp" < "$patch_file"
echo "$marker" > "$dest.tmp/.source-digest"
rm -rf "$dest"
mv "$dest.tmp" "$dest"
