#include "muxer_hand_over.h"

#include <climits>

namespace trackjoin {

namespace {

// While a video track exists, the muxer holds each audio frame (a whole
// block, when laced) back, a copy of it, until a video frame or a new cluster
// lets it go, and it starts a cluster at least every 32,767 ticks of the
// TimecodeScale (32.8 s at the usual 1 ms): in that time a real recording
// gives it some 1,600 Opus frames, 13,000 of the shortest (2.5 ms). A source
// of tiny blocks can pack millions into it, so past this many a cluster is
// started on purpose, which writes them out. Likewise past this many bytes:
// a header stripping puts its bytes back in front of every frame, so a small
// source can give far more than it holds (128 kb/s of Opus: 0.5 MB a span).
constexpr long kMostAudioFramesHeld = 16384;
constexpr long long kMostAudioBytesHeld = 8 << 20;
constexpr long long kLongestClusterTicks = 32767;
constexpr long long kProgressStepNs = 100000000;

}  // namespace

HandOver StartHandOver(const JoinState& run) {
  HandOver hand_over;
  // A span beyond 64 bits of nanoseconds is longer than any time.
  if (__builtin_mul_overflow(kLongestClusterTicks, run.muxer_segment->GetSegmentInfo()->timecode_scale(),
                             &hand_over.longest_cluster_ns))
    hand_over.longest_cluster_ns = LLONG_MAX;
  return hand_over;
}

void BeforeHandOver(bool is_audio, long long time, long long bytes, HandOver& hand_over, JoinState& run) {
  const bool first = !hand_over.frame_handed;
  hand_over.frame_handed = true;
  const auto start_count = [&] {
    hand_over.audio_frames_held = 0;
    hand_over.audio_bytes_held = 0;
    hand_over.held_since_ns = time;
  };
  if (!is_audio || first) {
    if (first && is_audio) run.muxer_segment->ForceNewClusterOnNextFrame();
    start_count();
    return;
  }
  if (run.video.output_track == 0) return;
  // Counted over the longest span of one cluster, so that the muxer's own new
  // clusters (which let the held frames go too) never add up to the limit.
  if (time - hand_over.held_since_ns > hand_over.longest_cluster_ns) start_count();
  hand_over.audio_bytes_held += bytes;
  if (++hand_over.audio_frames_held > kMostAudioFramesHeld || hand_over.audio_bytes_held > kMostAudioBytesHeld) {
    run.muxer_segment->ForceNewClusterOnNextFrame();
    start_count();
  }
}

void AfterHandOver(bool is_audio, long long time, HandOver& hand_over, JoinState& run) {
  (is_audio ? hand_over.audio_ns : hand_over.video_ns) = time;
  if (run.progress != nullptr && (hand_over.reported_ns < 0 || time - hand_over.reported_ns >= kProgressStepNs)) {
    hand_over.reported_ns = time;
    run.progress->JoinedUntil(time, hand_over.video_ns, hand_over.audio_ns);
  }
}

}  // namespace trackjoin
