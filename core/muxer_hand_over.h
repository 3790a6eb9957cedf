// What the copy does around each frame it hands to libwebm's muxer: keeps
// the frames the muxer holds back within bounds, and tells the join's
// progress how far it has come.
#ifndef TRACKJOIN_MUXER_HAND_OVER_H_
#define TRACKJOIN_MUXER_HAND_OVER_H_

#include "join_state.h"

namespace trackjoin {

// How the frames handed to the muxer so far bear on the frames it holds.
struct HandOver {
  long long longest_cluster_ns = 0;  // 32,767 ticks of the destination's TimecodeScale
  bool frame_handed = false;
  long long reported_ns = -1;  // the last time told to the join's progress
  long long video_ns = -1;     // the time of the last frame handed over of each source
  long long audio_ns = -1;
  long audio_frames_held = 0;
  long long audio_bytes_held = 0;
  long long held_since_ns = 0;
};

// Before the first frame of the join in |run|.
HandOver StartHandOver(const JoinState& run);
// Called before each frame is handed over, with its time and size. If no
// video frame ever comes to open the first cluster, finalization would fail
// with the audio still held, so an audio frame that comes first starts the
// first cluster itself. Without a video track the muxer holds nothing back.
void BeforeHandOver(bool is_audio, long long time, long long bytes, HandOver& hand_over, JoinState& run);
// Called once a frame of |time| was handed over: reported to the join's
// progress every tenth of a second of recording.
void AfterHandOver(bool is_audio, long long time, HandOver& hand_over, JoinState& run);

}  // namespace trackjoin

#endif  // TRACKJOIN_MUXER_HAND_OVER_H_
