#!/usr/bin/env bash
# Installs trackjoin as a user would and runs what was installed.
#   tests/install_test.sh prefix BUILD_DIR SAMPLES_DIR   cmake --install into a temporary prefix;
#                                                         the man page must render without a warning
#   tests/install_test.sh deb BUILD_DIR SAMPLES_DIR      the .deb: its fields, its files, and the
#                                                         binary it holds
#   tests/install_test.sh run SOURCE_DIR SAMPLES_DIR     a copy of the tree set up by ./run.sh alone,
#                                                         then cmake --install as the README says
#   tests/install_test.sh npm-global SOURCE_DIR SAMPLES_DIR   the packed npm package installed with
#                                                         npm install -g (into a temporary prefix)
#   tests/install_test.sh windows-zip BUILD_DIR SAMPLES_DIR   the Windows zip of the Windows build,
#                                                         unpacked into its one folder, its
#                                                         trackjoin.exe run under Wine
set -euo pipefail
mode=$1
build=$2
samples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The join of the samples as every build writes it.
joined_digest=d293d4431e677f2f72235e08ae72b751f84dfbcd5b224b098e25f569cf255de7

join_samples() {  # join_samples COMMAND...: joins the samples, silently, into the known bytes
  local said
  said=$("$@" "$samples/video.webm" "$samples/audio.webm" "$work/joined.webm") || fail "$* exited $?: $said"
  [ -z "$said" ] || fail "$* printed: $said"
  [ "$(sha256sum < "$work/joined.webm" | cut -d' ' -f1)" = "$joined_digest" ] || fail "$* joined other bytes"
  rm -f "$work/joined.webm"
}

install_into_prefix() {  # install_into_prefix BUILD_DIR: cmake --install, then the binary and the man page
  cmake --install "$1" --prefix "$work/prefix" > "$work/install.log" || fail "cmake --install: $(cat "$work/install.log")"
  [ -x "$work/prefix/bin/trackjoin" ] || fail "no bin/trackjoin"
  [ -f "$work/prefix/share/man/man1/trackjoin.1.gz" ] || fail "no share/man/man1/trackjoin.1.gz"
  [ -f "$work/prefix/share/doc/trackjoin/copyright" ] || fail "no share/doc/trackjoin/copyright"
  join_samples "$work/prefix/bin/trackjoin"
}

case $mode in
  run)
    # The tracked files, without any build or unpacked libwebm: what a
    # clean clone holds.
    source=$build
    mkdir "$work/tree"
    git -C "$source" ls-files -z --cached --others --exclude-standard | tar -C "$source" --null -T - -cf - | tar -C "$work/tree" -xf -
    (cd "$work/tree" && ./run.sh > "$work/run.log" 2>&1) || fail "./run.sh: $(cat "$work/run.log")"
    [ -s "$work/tree/joined.webm" ] || fail "./run.sh joined nothing"
    install_into_prefix "$work/tree/build"
    ;;
  prefix)
    install_into_prefix "$build"
    page="$work/prefix/share/man/man1/trackjoin.1.gz"
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man --warnings: $warnings"
    rendered=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" DIAGNOSTICS EXAMPLES NOTES "SEE ALSO"; do
      grep -q "^$section\$" <<< "$rendered" || fail "the man page has no $section section"
    done
    ;;
  deb)
    cpack --config "$build/CPackConfig.cmake" -B "$work/package" > "$work/cpack.log" || fail "cpack: $(cat "$work/cpack.log")"
    deb="$work/package/trackjoin_1.2.0_amd64.deb"
    [ -f "$deb" ] || fail "no trackjoin_1.2.0_amd64.deb: $(ls "$work/package")"
    info=$(dpkg-deb -I "$deb")
    for field in "Package: trackjoin" "Version: 1.2.0" "Architecture: amd64" "Maintainer: " "Description: " \
                 "Depends: .*libc6" "Depends: .*libstdc++6"; do
      grep -q "^ $field" <<< "$info" || fail "dpkg-deb -I shows no '$field':\n$info"
    done
    grep -q "libwebm" <<< "$info" && fail "the package depends on libwebm, which is linked in"
    files=$(dpkg-deb -c "$deb")
    grep -q " ./usr/bin/trackjoin$" <<< "$files" || fail "no /usr/bin/trackjoin in:\n$files"
    grep -q " ./usr/share/man/man1/trackjoin.1.gz$" <<< "$files" || fail "no gzipped man page in:\n$files"
    dpkg-deb -x "$deb" "$work/root"
    gzip -t "$work/root/usr/share/man/man1/trackjoin.1.gz" || fail "the man page is not gzip"
    copyright="$work/root/usr/share/doc/trackjoin/copyright"
    [ -f "$copyright" ] || fail "no /usr/share/doc/trackjoin/copyright in:\n$files"
    for line in "Files: \*" "License: BSD-3-Clause$" "Copyright: 2010, Google Inc." "License: BSD-3-Clause-libwebm" \
                " Additional IP Rights Grant (Patents)"; do
      grep -q "^$line" "$copyright" || fail "the copyright file has no '$line'"
    done
    join_samples "$work/root/usr/bin/trackjoin"
    ;;
  npm-global)
    source=$build
    (cd "$source/web" && npm pack --silent --pack-destination "$work" > /dev/null) || fail "npm pack"
    version=$(node -p "require('$source/web/package.json').version")
    npm install -g --offline --no-audit --no-fund --prefix "$work/npm" "$work/trackjoin-$version.tgz" \
      > "$work/npm.log" 2>&1 || fail "npm install -g: $(cat "$work/npm.log")"
    [ -x "$work/npm/bin/trackjoin" ] || fail "no bin/trackjoin"
    join_samples "$work/npm/bin/trackjoin"
    status=0
    usage=$("$work/npm/bin/trackjoin") || status=$?
    [ "$status" = 1 ] && grep -q "^Usage: trackjoin <video.webm> <audio.webm> <output.webm>$" <<< "$usage" ||
      fail "trackjoin with no argument: status $status, printed: $usage"
    ;;
  windows-zip)
    cmake --build "$build" --target windows_zip > "$work/zip.log" 2>&1 || fail "the zip: $(cat "$work/zip.log")"
    zip=$(ls "$build"/trackjoin-*-windows-x86_64.zip)
    mkdir "$work/zip"
    (cd "$work/zip" && cmake -E tar xf "$zip") || fail "cannot unpack $zip"
    # One folder, named as the zip, so that unpacking spills no loose file.
    folder=$(basename "$zip" .zip)
    unpacked_folder="$work/zip/$folder"
    unpacked=$(cd "$work/zip" && ls -A | tr '\n' ' ')
    [ "$unpacked" = "$folder " ] && [ -d "$unpacked_folder" ] || fail "the zip unpacks into: $unpacked"
    names=$(cd "$unpacked_folder" && ls -A | tr '\n' ' ')
    [ "$names" = "LICENSE-libwebm.txt LICENSE.txt PATENTS-libwebm.txt README.txt trackjoin.exe " ] ||
      fail "$folder holds: $names"
    for text in README.txt LICENSE.txt LICENSE-libwebm.txt PATENTS-libwebm.txt; do
      [ "$(grep -c $'\r$' "$unpacked_folder/$text")" = "$(wc -l < "$unpacked_folder/$text")" ] ||
        fail "$text has lines without CRLF"
    done
    grep -q "^Usage: trackjoin <video.webm> <audio.webm> <output.webm>"$'\r$' "$unpacked_folder/README.txt" ||
      fail "README.txt has no usage line"
    join_samples "$(dirname "$0")/../scripts/wine-run.sh" "$build/wine-prefix" "$unpacked_folder/trackjoin.exe"
    ;;
  *) fail "unknown mode $mode" ;;
esac
echo "install test ($mode): 1 passed, 0 failed"
