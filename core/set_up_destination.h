// Second phase: create the destination, set up the muxer segment that writes
// it, and give it a copy of the video source's first video track (number 1,
// UID 1) and of the audio source's first audio track (number 2, UID 2).
#ifndef TRACKJOIN_SET_UP_DESTINATION_H_
#define TRACKJOIN_SET_UP_DESTINATION_H_

#include "join_state.h"
#include "status.h"

namespace trackjoin {

constexpr long kVideoTrackType = 1;
constexpr long kAudioTrackType = 2;

// The first track of |type| in track-list order, or null: the track a join
// takes from a source.
const mkvparser::Track* FindFirstTrack(const mkvparser::Segment& segment, long type);

Status SetUpDestination(JoinState& run);

}  // namespace trackjoin

#endif  // TRACKJOIN_SET_UP_DESTINATION_H_
