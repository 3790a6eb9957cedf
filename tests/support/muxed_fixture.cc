/*
 * Drives libwebm's muxer from a list of frames to a finished file. Tracks must be added before the
 * frames that name them, and any refusal returns false at once, which can leave a partial file at
 * the path.
 */
#include "support/muxed_fixture.h"

#include "mkvmuxer/mkvmuxer.h"
#include "mkvmuxer/mkvwriter.h"

namespace fixture {

bool WriteWithMuxer(const std::string& path, uint64_t timecode_scale, bool with_video, bool with_audio,
                    const std::vector<MuxedFrame>& frames) {
  mkvmuxer::MkvWriter writer;
  if (!writer.Open(path.c_str())) return false;
  mkvmuxer::Segment segment;
  if (!segment.Init(&writer)) return false;
  segment.set_mode(mkvmuxer::Segment::kFile);
  segment.GetSegmentInfo()->set_timecode_scale(timecode_scale);
  if (with_video) {
    // The last argument asks for a track number; the muxer returns the number it gave, or 0 on
    // failure.
    if (segment.AddVideoTrack(320, 240, 1) != 1) return false;
    segment.GetTrackByNumber(1)->set_codec_id("V_VP9");
    static_cast<mkvmuxer::VideoTrack*>(segment.GetTrackByNumber(1))->set_frame_rate(30.0);
  }
  if (with_audio) {
    if (segment.AddAudioTrack(48000, 2, 2) != 2) return false;
    mkvmuxer::Track* const audio = segment.GetTrackByNumber(2);
    audio->set_codec_id("A_OPUS");
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    const std::string head("OpusHead\x01\x02\x38\x01\x80\xBB\0\0\0\0\0", 19);
    if (!audio->SetCodecPrivate(reinterpret_cast<const uint8_t*>(head.data()), head.size())) return false;
    // Both values are in nanoseconds: 6.5 ms and 80 ms.
    audio->set_codec_delay(6500000);
    audio->set_seek_pre_roll(80000000);
  }
  for (const MuxedFrame& frame : frames) {
    if (!segment.AddFrame(reinterpret_cast<const uint8_t*>(frame.bytes.data()), frame.bytes.size(), frame.track,
                          frame.time_ns, frame.key)) {
      return false;
    }
  }
  // Finalize still writes through the writer, so Close must come after it.
  if (!segment.Finalize()) return false;
  writer.Close();
  return true;
}

}  // namespace fixture
