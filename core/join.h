// The join: the first video track of one WebM source and the first audio
// track of another, into a new WebM destination, their frames in time order.
// It holds nothing between calls, so tests, the fuzzer and the web package
// call it many times in one process.
#ifndef TRACKJOIN_JOIN_H_
#define TRACKJOIN_JOIN_H_

#include "byte_io.h"
#include "status.h"

namespace trackjoin {

// Hears how far the join has come, in the time of the frames it has joined:
// for a recording joined as it records, how much of it is joined.
class JoinProgress {
 public:
  virtual ~JoinProgress() = default;
  // Every frame until |time_ns| (nanoseconds from the start) is joined;
  // the last frame joined of each source was at |video_ns| and |audio_ns|
  // (-1 before its first), so a source that stopped early shows. Called at
  // most once per 100 ms of |time_ns|.
  virtual void JoinedUntil(long long time_ns, long long video_ns, long long audio_ns) = 0;
};

struct JoinOptions {
  // How much later the audio plays against the video than in the sources, in
  // nanoseconds. The shift goes on one track only, so that no time comes out
  // negative: a positive offset puts the audio's frames later, a negative one
  // the video's. 0 joins the frames at their own times.
  long long audio_offset_ns = 0;
  // Hears how far the join has come; may be null.
  JoinProgress* progress = nullptr;
};

// Opens |destination| once both sources have loaded and their tracks can be
// copied, and commits it once the muxer has finalized it. On failure the
// status carries the message the command line prints (some failures have
// none); the destination is then not committed.
Status Join(ByteSource& video, ByteSource& audio, Destination& destination, const JoinOptions& options = {});

}  // namespace trackjoin

#endif  // TRACKJOIN_JOIN_H_
