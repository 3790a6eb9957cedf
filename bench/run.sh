#!/usr/bin/env bash
# Measures trackjoin against ffmpeg, mkvmerge and two floors (`cat`, which
# copies inside the kernel, and `dd`, which copies through a buffer) on the
# same job, on inputs that bench/make_inputs.sh makes once. Commands alternate
# (A B C D E A B C D E ...) after a warm-up round; the table gives medians of wall
# time and peak resident memory, and the ratios of the medians.
#   bench/run.sh            one-hour and four-hour pairs, as ffmpeg and as MediaRecorder write
#                           them, then 50 joins of the 3-second pair, then video sources under
#                           10 MB dense in key frames or clusters, each with samples/audio.webm
#   bench/run.sh --smoke    the 3-second pair only, one round of 5 joins
#   RUNS=N bench/run.sh     N timed runs per command (default 5)
set -euo pipefail
cd "$(dirname "$0")"
root=$(cd .. && pwd)
tool="$root/build/trackjoin"
[ -x "$tool" ] || { echo "bench: build the tool first (./run.sh or ./test.sh)" >&2; exit 1; }
for program in ffmpeg mkvmerge /usr/bin/time; do
  command -v "$program" >/dev/null || { echo "bench: $program is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

smoke=0
[ "${1:-}" = "--smoke" ] && smoke=1
runs=${RUNS:-5}
joins=50
if [ "$smoke" = 1 ]; then runs=1; joins=5; fi

./make_inputs.sh
data="$PWD/data"
out="$data/out.webm"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"; rm -f "$out"' EXIT

command_for() {  # command_for NAME VIDEO AUDIO
  case "$1" in
    trackjoin) echo "\"$tool\" \"$2\" \"$3\" \"$out\"" ;;
    ffmpeg) echo "ffmpeg -nostdin -v error -y -i \"$2\" -i \"$3\" -map 0:v:0 -map 1:a:0 -c copy \"$out\"" ;;
    mkvmerge) echo "mkvmerge -q --webm -o \"$out\" -A \"$2\" -D \"$3\"" ;;
    cat) echo "cat \"$2\" \"$3\" > \"$out\"" ;;
    # GNU cat copies inside the kernel (copy_file_range); dd copies through a
    # buffer of its own, as every reader and writer of the bytes must.
    dd) echo "dd if=\"$2\" of=\"$out\" bs=1M status=none && dd if=\"$3\" of=\"$out\" bs=1M status=none oflag=append conv=notrunc" ;;
  esac
}

# measure NAME REPEAT VIDEO AUDIO: appends "seconds kilobytes" to $scratch/NAME,
# or, when the command fails, its exit status to $scratch/NAME.failed (a
# failure of trackjoin ends the benchmark). The destination is removed before
# each run, outside the timing, so that no tool pays for truncating the
# previous output.
measure() {
  local command
  command=$(command_for "$1" "$3" "$4")
  rm -f "$out"
  local start end status=0
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$scratch/rss" sh -c "for i in \$(seq $2); do rm -f '$out'; $command || exit \$?; done" ||
    status=$?
  end=$(date +%s%N)
  if [ "$status" != 0 ]; then
    [ "$1" = trackjoin ] && { echo "bench: trackjoin failed (status $status) on $3 and $4" >&2; exit 1; }
    echo "$status" >> "$scratch/$1.failed"
    return 0
  fi
  echo "$(( (end - start) / 1000 ))e-6 $(tail -n 1 "$scratch/rss")" >> "$scratch/$1"
}

median() {  # median FILE COLUMN
  awk -v c="$2" '{print $c + 0}' "$1" | sort -g | awk '{v[NR]=$1} END {m=int((NR+1)/2); if (NR%2) print v[m]; else print (v[m]+v[m+1])/2}'
}

check_digest() {  # check_digest PAIR VIDEO AUDIO
  local line
  line=$(grep "^$1 " expected_digests.txt || true)
  [ -n "$line" ] || return 0
  read -r _ video_sum audio_sum out_sum <<< "$line"
  if [ "$(sha256sum < "$2" | cut -d' ' -f1)" != "$video_sum" ] || [ "$(sha256sum < "$3" | cut -d' ' -f1)" != "$audio_sum" ]; then
    echo "  (inputs differ from those the digest was recorded with: output digest not compared)"
    return 0
  fi
  rm -f "$out"
  "$tool" "$2" "$3" "$out"
  if [ "$(sha256sum < "$out" | cut -d' ' -f1)" = "$out_sum" ]; then
    echo "  output identical to the recorded digest ($1 pair)"
  else
    echo "  OUTPUT DIFFERS from the recorded digest ($1 pair)" >&2
    return 1
  fi
}

report() {  # report TITLE NAMES...
  local title=$1
  shift
  printf '\n%s\n' "$title"
  printf '| %-10s | %10s | %12s | %16s | %4s |\n' command "median s" "peak RSS MiB" "trackjoin ÷ this" runs
  printf '|%s|\n' "------------|------------|--------------|------------------|------"
  local base
  base=$(median "$scratch/trackjoin" 1)
  for name in "$@"; do
    if [ ! -s "$scratch/$name" ]; then
      printf '| %-10s | %10s | %12s | %16s | %4s |\n' "$name" "fails" "-" "-" "$(wc -l < "$scratch/$name.failed")"
      continue
    fi
    local t rss
    t=$(median "$scratch/$name" 1)
    rss=$(median "$scratch/$name" 2)
    printf '| %-10s | %10.3f | %12.1f | %16.2f | %4s |\n' "$name" "$t" "$(echo "$rss / 1024" | bc -l)" \
      "$(echo "$base / $t" | bc -l)" "$(wc -l < "$scratch/$name")"
  done
}

printf 'Machine: %s, %s cores, %s RAM, %s, %s on %s\n' \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')" "$(nproc)" \
  "$(free -h | awk '/Mem:/ {print $2}')" "$(uname -sr)" \
  "$(df -T "$data" | awk 'NR==2 {print $2}')" "$(. /etc/os-release && echo "$PRETTY_NAME")"
echo "Versions: trackjoin $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'), $(ffmpeg -version | head -1 | cut -d' ' -f1-3), $(mkvmerge --version | head -1)"

pairs=(1h 4h 1h-recorder 4h-recorder)
[ "$smoke" = 1 ] && pairs=()
for pair in "${pairs[@]}"; do
  video="$data/video-$pair.webm"
  audio="$data/audio-$pair.webm"
  rm -f "$scratch"/trackjoin* "$scratch"/ffmpeg* "$scratch"/mkvmerge* "$scratch"/cat* "$scratch"/dd*
  for name in trackjoin ffmpeg mkvmerge cat dd; do measure "$name" 1 "$video" "$audio"; done  # warm-up
  rm -f "$scratch"/trackjoin* "$scratch"/ffmpeg* "$scratch"/mkvmerge* "$scratch"/cat* "$scratch"/dd*
  for _ in $(seq "$runs"); do
    for name in trackjoin ffmpeg mkvmerge cat dd; do measure "$name" 1 "$video" "$audio"; done
  done
  report "$pair pair ($(du -m "$video" | cut -f1) MiB video + $(du -m "$audio" | cut -f1) MiB audio$(
    case $pair in *-recorder) echo ", unknown-size clusters, no Cues" ;; esac)), one join" \
    trackjoin ffmpeg mkvmerge cat dd
  check_digest "$pair" "$video" "$audio"
done

video="$data/video-3s.webm"
audio="$data/audio-3s.webm"
rm -f "$scratch"/trackjoin* "$scratch"/ffmpeg* "$scratch"/mkvmerge*
for name in trackjoin ffmpeg mkvmerge; do measure "$name" 1 "$video" "$audio"; done  # warm-up
rm -f "$scratch"/trackjoin* "$scratch"/ffmpeg* "$scratch"/mkvmerge*
for _ in $(seq "$runs"); do
  for name in trackjoin ffmpeg mkvmerge; do measure "$name" "$joins" "$video" "$audio"; done
done
report "3s pair, $joins joins in a row" trackjoin ffmpeg mkvmerge
check_digest 3s "$video" "$audio"

# Every video key frame makes the muxer start a cluster and write a cue
# point; a cluster of unknown size makes the loader parse it to its end.
# bench/make_keyframe_dense.py writes the sources; the audio is the bundled
# sample.
audio="$root/samples/audio.webm"
layouts=(keyframes keyframe-clusters delta-clusters)
[ "$smoke" = 1 ] && layouts=()
for layout in "${layouts[@]}"; do
  video="$data/video-$layout.webm"
  case $layout in
    keyframes) layout_is="1,000,000 one-byte key frames 1 ms apart, clusters of known size" ;;
    keyframe-clusters) layout_is="580,000 one-frame clusters of unknown size, all key frames" ;;
    delta-clusters) layout_is="580,000 one-frame clusters of unknown size, the first a key frame" ;;
  esac
  rm -f "$scratch"/trackjoin* "$scratch"/ffmpeg* "$scratch"/mkvmerge*
  for name in trackjoin ffmpeg mkvmerge; do measure "$name" 1 "$video" "$audio"; done  # warm-up
  rm -f "$scratch"/trackjoin* "$scratch"/ffmpeg* "$scratch"/mkvmerge*
  for _ in $(seq "$runs"); do
    for name in trackjoin ffmpeg mkvmerge; do measure "$name" 1 "$video" "$audio"; done
  done
  report "$layout video ($layout_is, $(du -k "$video" | cut -f1) KiB) + samples/audio.webm, one join" \
    trackjoin ffmpeg mkvmerge
  for name in ffmpeg mkvmerge; do
    if [ -s "$scratch/$name.failed" ]; then
      echo "  $name failed with status $(sort -u "$scratch/$name.failed" | paste -sd/)"
    fi
  done
  check_digest "$layout" "$video" "$audio"
done
