// One source's walk through its blocks, cluster by cluster, for the copy.
#ifndef TRACKJOIN_BLOCK_CURSOR_H_
#define TRACKJOIN_BLOCK_CURSOR_H_

#include <cstdint>
#include <memory>

#include "join_state.h"
#include "mkvparser/mkvparser.h"
#include "status.h"

namespace trackjoin {

// Where one source's walk stands. A null entry means the source is exhausted.
//
// The segment's own cluster objects keep every block entry they have parsed
// until the segment goes, about 150 bytes a block: an hour of video and audio
// would hold some 40 MiB. So the walk follows the segment's clusters for their
// order only, and reads the blocks of each through a twin of it, made for the
// purpose and freed when the walk moves on.
//
// A source cut short ends at the cut: at the first entry that reaches past
// the end of the file, or where a parse wants bytes beyond it. After the
// segment's last cluster comes the cluster that the cut falls in, if the
// loader left it out; wherever its parse stops, the source simply ends.
struct BlockCursor {
  JoinedSource& source;
  bool is_audio;
  long long timecode_scale;  // the source's
  Status first_block_failure;
  Status next_block_failure;
  Status time_out_of_range;
  Status load_failure;
  bool cut_cluster_taken = false;
  const mkvparser::Cluster* segment_cluster = nullptr;
  std::unique_ptr<mkvparser::Cluster> cluster = nullptr;
  bool in_cut_cluster = false;
  const mkvparser::BlockEntry* entry = nullptr;
  // The time of the last frame handed over from this source, 0 before the
  // first: what a frame that needs a block group refers to.
  uint64_t last_frame_ns = 0;
};

// The cursor of one source, before its first cluster. |is_audio| says which
// source it is, for its messages and the code of a damaged source.
BlockCursor MakeCursor(JoinedSource& source, bool is_audio);
// Points the cursor at the first block of the source, or marks the source
// exhausted.
Status StartCursor(BlockCursor& cursor);
// Moves the cursor past its block, into the next cluster when this one is
// used up.
Status AdvanceCursor(BlockCursor& cursor);

// The time of the cursor's block in the destination, in nanoseconds: its
// cluster's Timecode plus its own relative time, in ticks of the source's
// TimecodeScale, plus the source's shift. Computed here with checked
// arithmetic, as the parser's Block::GetTime gives -1 alike for a negative
// time and for one too large for 64 bits. A negative time in the source comes
// out as -1, shifted or not; one too large makes this false, with |ns| at
// LLONG_MAX, later than every time that fits.
bool BlockTime(const BlockCursor& cursor, long long& ns);

}  // namespace trackjoin

#endif  // TRACKJOIN_BLOCK_CURSOR_H_
