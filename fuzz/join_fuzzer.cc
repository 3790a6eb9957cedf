// libFuzzer harness: the whole join, the command line's Join, on two sources
// cut from one input, with the sources and the destination in memory, each
// source also described as the app describes a file it is given; and,
// where that join succeeds, the same sources joined while they grow, which
// must give the same bytes, and joined with an audio offset, which must not
// crash whatever it gives.
//
// Input layout: a 4-byte little-endian length N, then N bytes of video
// source, then the audio source (the rest). Shorter inputs give two empty
// sources.
#include <cstddef>
#include <cstdint>

#include "describe.h"
#include "join.h"
#include "memory_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t video_size = 0;
  if (size >= 4) {
    video_size = static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8 | static_cast<size_t>(data[2]) << 16 |
                 static_cast<size_t>(data[3]) << 24;
    data += 4;
    size -= 4;
  } else {
    size = 0;
  }
  if (video_size > size) video_size = size;
  trackjoin::MemorySource video(data, video_size);
  trackjoin::MemorySource audio(data + video_size, size - video_size);
  trackjoin::SourceDescription video_description;
  trackjoin::SourceDescription audio_description;
  const bool both_described = trackjoin::Describe(video, video_description) == trackjoin::DescribeOutcome::kDescribed &&
                              trackjoin::Describe(audio, audio_description) == trackjoin::DescribeOutcome::kDescribed;
  trackjoin::MemoryDestination destination;
  if (!trackjoin::Join(video, audio, destination).ok()) return 0;
  // The join opened and loaded both through the same parser and loader:
  // a file it joins is never one the app calls unjoinable.
  if (!both_described) __builtin_trap();

  // The same sources as recordings under way, arriving in chunks of a size
  // the input picks. Where that join succeeds too, it is the whole sources'
  // join, byte for byte. (It may fail where the whole join does not: the
  // parser reads some malformed files otherwise without knowing where they
  // end, and the web package then joins them again once they are whole.)
  const size_t chunk = 1 + (size * 2654435761u) % 65521;
  trackjoin::GrowingMemorySource growing_video(data, video_size, chunk);
  trackjoin::GrowingMemorySource growing_audio(data + video_size, size - video_size, chunk / 3 + 1);
  trackjoin::MemoryDestination growing_destination;
  if (trackjoin::Join(growing_video, growing_audio, growing_destination).ok() &&
      growing_destination.committed() != destination.committed())
    __builtin_trap();

  // An offset the input picks, either way, up to the largest there is, so
  // that every time shifted past 64 bits shows.
  trackjoin::JoinOptions offset;
  const uint64_t pick = size * 0x9E3779B97F4A7C15u;
  offset.audio_offset_ns = static_cast<long long>(pick % 3 == 0 ? pick : pick % 4000000000u - 2000000000u);
  trackjoin::MemoryDestination offset_destination;
  trackjoin::Join(video, audio, offset_destination, offset);
  return 0;
}
