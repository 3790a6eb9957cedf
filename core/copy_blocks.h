// Third phase: walk the blocks of both sources at once, always taking the
// earlier of the two next blocks (the video source's on a tie), and hand every
// frame of the two chosen tracks to the muxer.
#ifndef TRACKJOIN_COPY_BLOCKS_H_
#define TRACKJOIN_COPY_BLOCKS_H_

#include "join_state.h"
#include "status.h"

namespace trackjoin {

Status CopyInterleavedBlocks(JoinState& run);

}  // namespace trackjoin

#endif  // TRACKJOIN_COPY_BLOCKS_H_
