#!/usr/bin/env bash
# Makes the benchmark's inputs in bench/data (git-ignored), once: a short real
# encoding (VP8 640x360 30 fps at about 2 Mb/s; Opus 48 kHz stereo 128 kb/s),
# looped without re-encoding into one-hour and four-hour video-only and
# audio-only files, a 3-second and a 10-minute pair; then the one-hour and
# four-hour pairs again as MediaRecorder writes files (Segment and Clusters of
# unknown size, no Cues); then three video-only files under 10 MB dense in
# key frames or clusters (bench/make_keyframe_dense.py).
#   bench/make_inputs.sh            every pair
#   bench/make_inputs.sh 3s 10m 1h  only the pairs named (3s, 10m, 1h, 4h, 1h-recorder, 4h-recorder,
#                                   keyframes, keyframe-clusters, delta-clusters)
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p data
cd data

if [ ! -f clip-video.webm ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=30:duration=10 \
    -c:v libvpx -b:v 2M -minrate 2M -maxrate 2M -deadline realtime -cpu-used 8 -g 150 -an clip-video.webm
fi
if [ ! -f clip-audio.webm ]; then
  ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=10" \
    -f lavfi -i "anoisesrc=color=pink:sample_rate=48000:duration=10:amplitude=0.2" \
    -filter_complex "[0][1]amerge=inputs=2" -c:a libopus -b:a 128k -vn clip-audio.webm
fi

wanted() {  # wanted PAIR: whether PAIR is to be made
  [ ${#pairs[@]} -eq 0 ] && return 0
  local pair
  for pair in "${pairs[@]}"; do [ "$pair" = "$1" ] && return 0; done
  return 1
}
pairs=("$@")

loop() {  # loop SOURCE SECONDS OUTPUT
  [ -f "$3" ] && return 0
  ffmpeg -nostdin -v error -y -stream_loop -1 -i "$1" -t "$2" -c copy "$3.tmp.webm"
  mv "$3.tmp.webm" "$3"
}
for pair in 3s:3 10m:600 1h:3600 4h:14400; do
  name=${pair%:*}
  seconds=${pair#*:}
  wanted "$name" || wanted "$name-recorder" || continue
  loop clip-video.webm "$seconds" "video-$name.webm"
  loop clip-audio.webm "$seconds" "audio-$name.webm"
done

recorder_style() {  # recorder_style SOURCE OUTPUT
  [ -f "$2" ] && return 0
  ../make_recorder_style.py "$1" "$2.tmp.webm"
  mv "$2.tmp.webm" "$2"
}
for length in 1h 4h; do
  wanted "$length-recorder" || continue
  recorder_style "video-$length.webm" "video-$length-recorder.webm"
  recorder_style "audio-$length.webm" "audio-$length-recorder.webm"
done
for layout in keyframes keyframe-clusters delta-clusters; do
  wanted "$layout" || continue
  [ -f "video-$layout.webm" ] && continue
  ../make_keyframe_dense.py "$layout" "video-$layout.webm.tmp.webm"
  mv "video-$layout.webm.tmp.webm" "video-$layout.webm"
done
