// libFuzzer harness: the whole join, through the same Run that main() calls,
// on two sources cut from one input, with every file in memory.
//
// Input layout: a 4-byte little-endian length N, then N bytes of video
// source, then the audio source (the rest). Shorter inputs give two empty
// sources.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "run.h"

namespace {

// A memory-backed file, known to the tool only by its /proc path.
class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, size_t size) : fd_(memfd_create("trackjoin-fuzz", MFD_CLOEXEC)) {
    size_t done = 0;
    while (fd_ >= 0 && done < size) {
      const ssize_t put = write(fd_, data + done, size - done);
      if (put <= 0) break;
      done += static_cast<size_t>(put);
    }
  }
  ~MemoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

std::FILE* Silence() {
  static std::FILE* const null_output = std::fopen("/dev/null", "w");
  return null_output;
}

}  // namespace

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
  const MemoryFile video(data, video_size);
  const MemoryFile audio(data + video_size, size - video_size);
  const MemoryFile destination(nullptr, 0);
  const std::string video_path = video.path();
  const std::string audio_path = audio.path();
  const std::string destination_path = destination.path();
  const char* const argv[] = {"trackjoin", video_path.c_str(), audio_path.c_str(), destination_path.c_str(),
                              nullptr};
  trackjoin::Run(4, argv, Silence());
  return 0;
}
