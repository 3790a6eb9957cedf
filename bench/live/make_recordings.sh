#!/usr/bin/env bash
# Makes the live benchmark's recordings in bench/live/data (git-ignored),
# once, from the looped pairs of bench/make_inputs.sh: for LENGTH (10m, 1h)
#   recording-LENGTH.webm        one recording of video and audio (ffmpeg -c copy mux of the pair)
#   recording-video-LENGTH.webm  the video-only recording
#   recording-audio-LENGTH.webm  the audio-only recording
#   source-LENGTH.webm           the mux as ffmpeg wrote it (Duration and Cues): the true length
# each as Chromium's MediaRecorder writes it (recorder_style.py): Segment and
# Clusters of unknown size, in 8 bytes; no Cues, SeekHead, Tags or Duration.
# Every recording is checked with mkvinfo and ffprobe to have no Cues and no
# Duration.
#   bench/live/make_recordings.sh 10m|1h
set -euo pipefail
cd "$(dirname "$0")"
length=${1:?usage: bench/live/make_recordings.sh 10m|1h}
case "$length" in 10m | 1h) ;; *) echo "usage: bench/live/make_recordings.sh 10m|1h" >&2; exit 2 ;; esac
../make_inputs.sh "$length"
inputs=../data
mkdir -p data

recorder_style() {  # recorder_style SOURCE OUTPUT
  [ -f "$2" ] && return 0
  ./recorder_style.py "$1" "$2.tmp.webm"
  # MediaRecorder writes neither Cues nor Duration: nor may the recordings hold them.
  if mkvinfo "$2.tmp.webm" | grep -E -q '\+ (Cues|Duration|Tags)'; then
    echo "make_recordings: $2 still holds Cues, Tags or a Duration (mkvinfo)" >&2
    exit 1
  fi
  if [ "$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$2.tmp.webm")" != N/A ]; then
    echo "make_recordings: ffprobe finds a duration in $2" >&2
    exit 1
  fi
  mv "$2.tmp.webm" "$2"
}

if [ ! -f "data/source-$length.webm" ]; then
  ffmpeg -nostdin -v error -y -i "$inputs/video-$length.webm" -i "$inputs/audio-$length.webm" \
    -map 0:v:0 -map 1:a:0 -c copy "data/source-$length.tmp.webm"
  mv "data/source-$length.tmp.webm" "data/source-$length.webm"
fi
recorder_style "data/source-$length.webm" "data/recording-$length.webm"
recorder_style "$inputs/video-$length.webm" "data/recording-video-$length.webm"
recorder_style "$inputs/audio-$length.webm" "data/recording-audio-$length.webm"
