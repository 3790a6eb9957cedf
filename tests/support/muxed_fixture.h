// Writes ordinary WebM files through libwebm's own muxer and writer: the
// layout most tools produce (SeekHead, known sizes, Cues).
#ifndef TRACKJOIN_TESTS_SUPPORT_MUXED_FIXTURE_H_
#define TRACKJOIN_TESTS_SUPPORT_MUXED_FIXTURE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

struct MuxedFrame {
  uint64_t track;  // 1: video, 2: audio (as the tracks below are numbered)
  uint64_t time_ns;
  bool key;
  std::string bytes;
};

// A file with a VP9 video track (number 1) when |with_video| and an Opus
// audio track (number 2) when |with_audio|, holding |frames| in order.
// Returns false when the muxer refuses anything.
bool WriteWithMuxer(const std::string& path, uint64_t timecode_scale, bool with_video, bool with_audio,
                    const std::vector<MuxedFrame>& frames);

}  // namespace fixture

#endif  // TRACKJOIN_TESTS_SUPPORT_MUXED_FIXTURE_H_
