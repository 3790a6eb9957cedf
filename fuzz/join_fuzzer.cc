// libFuzzer harness: the whole join, through the same Run that main() calls,
// on two sources cut from one input, held in memory. The destination is a
// real file in a scratch folder: the tool writes a temporary file beside it
// and renames it into place, which a memory file cannot take.
//
// Input layout: a 4-byte little-endian length N, then N bytes of video
// source, then the audio source (the rest). Shorter inputs give two empty
// sources.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// The scratch folder, made once per process (in TMPDIR or /tmp) and removed
// at exit. A plain array, which no destructor takes away before the exit
// handler runs.
char g_scratch_folder[4096];

void RemoveScratchFolder() { rmdir(g_scratch_folder); }

const char* ScratchFolder() {
  if (g_scratch_folder[0] == '\0') {
    const char* const base = std::getenv("TMPDIR");
    std::snprintf(g_scratch_folder, sizeof g_scratch_folder, "%s/trackjoin-fuzz-XXXXXX",
                  base != nullptr ? base : "/tmp");
    if (mkdtemp(g_scratch_folder) == nullptr) std::abort();
    std::atexit(RemoveScratchFolder);
  }
  return g_scratch_folder;
}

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
  const std::string video_path = video.path();
  const std::string audio_path = audio.path();
  const std::string destination_path = std::string(ScratchFolder()) + "/joined.webm";
  const char* const argv[] = {"trackjoin", video_path.c_str(), audio_path.c_str(), destination_path.c_str(),
                              nullptr};
  trackjoin::Run(4, argv, Silence());
  unlink(destination_path.c_str());
  return 0;
}
