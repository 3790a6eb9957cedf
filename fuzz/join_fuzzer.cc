// libFuzzer harness: the whole join, the command line's Join, on two sources
// cut from one input, with the sources and the destination in memory.
//
// Input layout: a 4-byte little-endian length N, then N bytes of video
// source, then the audio source (the rest). Shorter inputs give two empty
// sources.
#include <cstddef>
#include <cstdint>

#include "join.h"
#include "memory_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t video_size = 0;
  if (size >= 4) {
    video_size = static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8 |
                 static_cast<size_t>(data[2]) << 16 | static_cast<size_t>(data[3]) << 24;
    data += 4;
    size -= 4;
  } else {
    size = 0;
  }
  if (video_size > size) video_size = size;
  trackjoin::MemorySource video(data, video_size);
  trackjoin::MemorySource audio(data + video_size, size - video_size);
  trackjoin::MemoryDestination destination;
  trackjoin::Join(video, audio, destination);
  return 0;
}
