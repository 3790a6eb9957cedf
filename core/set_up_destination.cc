#include "set_up_destination.h"

#include <climits>
#include <cstdint>
#include <new>
#include <numeric>
#include <string>

#include "content_encodings.h"
#include "track_properties.h"

namespace trackjoin {

namespace {

constexpr int32_t kVideoTrackNumber = 1;
constexpr int32_t kAudioTrackNumber = 2;
constexpr uint64_t kVideoTrackUid = 1;
constexpr uint64_t kAudioTrackUid = 2;
constexpr char kApplicationName[] = "trackjoin";

bool FitsInt32(long long value) { return value >= INT32_MIN && value <= INT32_MAX; }

// Also false for NaN, which compares false with everything.
bool TruncatesToInt32(double value) {
  return value > static_cast<double>(INT32_MIN) - 1.0 && value < static_cast<double>(INT32_MAX) + 1.0;
}

// What video and audio tracks share: name, codec, CodecPrivate (with the
// bytes a header stripping took from it put back), encryption, and the
// properties players use.
Status CopyCommonElements(const mkvparser::Track& source, const FrameEncoding& encoding, mkvmuxer::Track& track,
                          const Status& private_failure, const Status& track_failure) {
  if (source.GetNameAsUTF8() != nullptr) track.set_name(source.GetNameAsUTF8());
  track.set_codec_id(source.GetCodecId());
  size_t private_size = 0;
  const unsigned char* const private_data = source.GetCodecPrivate(private_size);
  if (!encoding.private_prefix.empty()) {
    std::string restored = encoding.private_prefix;
    restored.append(reinterpret_cast<const char*>(private_data), private_data != nullptr ? private_size : 0);
    if (!track.SetCodecPrivate(reinterpret_cast<const uint8_t*>(restored.data()), restored.size()))
      return private_failure;
  } else if (private_size != 0 && !track.SetCodecPrivate(private_data, private_size)) {
    return private_failure;
  }
  const Status encrypted = CarryEncryption(encoding, track, track_failure);
  if (!encrypted.ok()) return encrypted;
  return CarryTrackProperties(source, track, track_failure);
}

// What both kinds of track take once the muxer was asked to add the
// destination's (|side.output_track|, 0 when it could not): a UID, the
// elements both kinds share, and the source track whose frames go to it.
// |kind| ("video" or "audio") names the track in the messages; every failure
// has the code |refused|. Sets |track| to the destination's track.
Status SetUpAddedTrack(const mkvparser::Track& source, uint64_t uid, const char* kind, StatusCode refused,
                       mkvmuxer::Segment& muxer_segment, JoinedSource& side, mkvmuxer::Track*& track) {
  const Status not_added = Status::Failure(refused, std::string("\n Could not add ") + kind + " track.\n");
  if (side.output_track == 0) return not_added;

  track = muxer_segment.GetTrackByNumber(side.output_track);
  if (track == nullptr) return Status::Failure(refused, std::string("\n Could not get ") + kind + " track.\n");

  track->set_uid(uid);
  // AV1 needs its CodecPrivate: the muxer refuses to write a V_AV1 track
  // without it.
  const Status copied = CopyCommonElements(
      source, side.encoding, *track,
      Status::Failure(refused, std::string("\n Could not add ") + kind + " private data.\n"), not_added);
  if (!copied.ok()) return copied;
  side.match = source.GetNumber();
  return Status::Ok();
}

Status CopyVideoTrack(const mkvparser::VideoTrack& source, JoinState& run) {
  const long long width = source.GetWidth();
  const long long height = source.GetHeight();
  if (FitsInt32(width) && FitsInt32(height)) {
    run.video.output_track =
        run.muxer_segment->AddVideoTrack(static_cast<int32_t>(width), static_cast<int32_t>(height), kVideoTrackNumber);
  }
  mkvmuxer::Track* track = nullptr;
  const Status set_up = SetUpAddedTrack(source, kVideoTrackUid, "video", StatusCode::kVideoTrackUnsupported,
                                        *run.muxer_segment, run.video, track);
  if (!set_up.ok()) return set_up;
  if (source.GetFrameRate() > 0.0) static_cast<mkvmuxer::VideoTrack*>(track)->set_frame_rate(source.GetFrameRate());
  return Status::Ok();
}

Status CopyAudioTrack(const mkvparser::AudioTrack& source, JoinState& run) {
  const double sampling_rate = source.GetSamplingRate();
  const long long channels = source.GetChannels();
  if (TruncatesToInt32(sampling_rate) && FitsInt32(channels)) {
    run.audio.output_track = run.muxer_segment->AddAudioTrack(static_cast<int32_t>(sampling_rate),
                                                              static_cast<int32_t>(channels), kAudioTrackNumber);
  }
  mkvmuxer::Track* track = nullptr;
  const Status set_up = SetUpAddedTrack(source, kAudioTrackUid, "audio", StatusCode::kAudioTrackUnsupported,
                                        *run.muxer_segment, run.audio, track);
  if (!set_up.ok()) return set_up;
  if (source.GetBitDepth() > 0)
    static_cast<mkvmuxer::AudioTrack*>(track)->set_bit_depth(static_cast<uint64_t>(source.GetBitDepth()));
  return Status::Ok();
}

// FFmpeg (5.1) refuses a file whose TimecodeScale is beyond 2^32-1 ns, a
// tick of 4.3 s.
constexpr uint64_t kLargestReadableTimecodeScale = UINT32_MAX;
constexpr uint64_t kNanosecondsPerSecond = 1000000000;

// The muxer divides every time by the destination's TimecodeScale, rounding
// down. A source's block times are whole ticks of its own scale (a positive
// one: the parser takes no other), so the greatest common divisor of the two
// scales rounds none of them: that is the video's scale whenever the audio's
// is a whole multiple of it (recorders write 1 ms for both), and a finer one
// when the video's would round audio times (a video at 1 s against Opus
// frames 20 ms apart). The join's offset is a time of the track it shifts
// too: an offset of 120.5 ms gives a scale of 0.5 ms. A scale coarser than
// readers take becomes the divisor it shares with one second.
uint64_t DestinationTimecodeScale(const JoinState& run) {
  auto scale = static_cast<uint64_t>(run.video.segment->GetInfo()->GetTimeCodeScale());
  if (run.video.output_track != 0) scale = std::gcd(scale, run.video.shift_ns);
  if (run.audio.output_track != 0) {
    scale = std::gcd(scale, static_cast<uint64_t>(run.audio.segment->GetInfo()->GetTimeCodeScale()));
    scale = std::gcd(scale, run.audio.shift_ns);
  }
  if (scale > kLargestReadableTimecodeScale) scale = std::gcd(scale, kNanosecondsPerSecond);
  return scale;
}

}  // namespace

const mkvparser::Track* FindFirstTrack(const mkvparser::Segment& segment, long type) {
  const mkvparser::Tracks* const tracks = segment.GetTracks();
  for (unsigned long index = 0; index < tracks->GetTracksCount(); ++index) {
    const mkvparser::Track* const track = tracks->GetTrackByIndex(index);
    if (track != nullptr && track->GetType() == type) return track;
  }
  return nullptr;
}

Status SetUpDestination(JoinState& run) {
  const mkvparser::Track* const video = FindFirstTrack(*run.video.segment, kVideoTrackType);
  const mkvparser::Track* const audio = FindFirstTrack(*run.audio.segment, kAudioTrackType);
  // A track whose frames cannot be copied as a reader can decode them fails
  // before the destination is touched.
  if (video != nullptr) {
    const Status readable = ReadFrameEncoding(*video, "Video", StatusCode::kVideoTrackUnsupported, run.video.encoding);
    if (!readable.ok()) return readable;
  }
  if (audio != nullptr) {
    const Status readable = ReadFrameEncoding(*audio, "Audio", StatusCode::kAudioTrackUnsupported, run.audio.encoding);
    if (!readable.ok()) return readable;
  }

  const Status opened = run.destination.Open();
  if (!opened.ok()) return opened;

  run.muxer_segment.reset(new (std::nothrow) mkvmuxer::Segment());
  if (!run.muxer_segment || !run.muxer_segment->Init(&run.writer))
    return Status::Failure(StatusCode::kOutputFailed, "\n Could not initialize destination file segment!\n");
  run.muxer_segment->set_mode(mkvmuxer::Segment::kFile);

  mkvmuxer::SegmentInfo* const info = run.muxer_segment->GetSegmentInfo();
  info->set_writing_app(kApplicationName);
  info->set_muxing_app(kApplicationName);

  if (video != nullptr) {
    const Status copied = CopyVideoTrack(static_cast<const mkvparser::VideoTrack&>(*video), run);
    if (!copied.ok()) return copied;
  }
  if (audio != nullptr) {
    const Status copied = CopyAudioTrack(static_cast<const mkvparser::AudioTrack&>(*audio), run);
    if (!copied.ok()) return copied;
  }
  info->set_timecode_scale(DestinationTimecodeScale(run));
  return Status::Ok();
}

}  // namespace trackjoin
