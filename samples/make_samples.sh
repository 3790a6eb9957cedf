#!/usr/bin/env bash
# Makes the bundled samples from ffmpeg's own test sources: four seconds of
# VP9 video only, and four seconds of Opus audio only.
set -euo pipefail
cd "$(dirname "$0")"
ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30:duration=4 \
  -c:v libvpx-vp9 -b:v 300k -deadline good -cpu-used 4 -g 60 -an video.webm
ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 \
  -ac 2 -c:a libopus -b:a 64k -vn audio.webm
