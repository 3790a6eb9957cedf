// The join: the first video track of one WebM source and the first audio
// track of another, into a new WebM destination, their frames in time order.
// It holds nothing between calls, so tests, the fuzzer and the web package
// call it many times in one process.
#ifndef TRACKJOIN_JOIN_H_
#define TRACKJOIN_JOIN_H_

#include "byte_io.h"
#include "status.h"

namespace trackjoin {

// Opens |destination| once both sources have loaded and their tracks can be
// copied, and commits it once the muxer has finalized it. On failure the
// status carries the message the command line prints (some failures have
// none); the destination is then not committed.
Status Join(ByteSource& video, ByteSource& audio, Destination& destination);

}  // namespace trackjoin

#endif  // TRACKJOIN_JOIN_H_
