// Elements that libwebm's parser walks past without keeping: the video
// track's AlphaMode, the track's MaxBlockAdditionID, and a block group's
// BlockAdditions (the alpha plane of VP8 and VP9). Each is read from the
// bytes of the element the parser has already located and bounded (the
// track entry, the block group), with every child's size checked against its
// parent; nothing else of the file is read.
#ifndef TRACKJOIN_UNEXPOSED_ELEMENTS_H_
#define TRACKJOIN_UNEXPOSED_ELEMENTS_H_

#include <cstdint>

#include "mkvparser/mkvparser.h"

namespace trackjoin {

// Values of a track entry that the parser does not expose; 0 when absent.
struct TrackEntryExtras {
  uint64_t alpha_mode = 0;
  uint64_t max_block_addition_id = 0;
};

// A value that is malformed (too long, unreadable) counts as absent: the
// track still joins, without it.
TrackEntryExtras ReadTrackEntryExtras(const mkvparser::Track& track);

// The first BlockMore of a block group: where its BlockAdditional lies in
// the file, and its BlockAddID.
struct BlockAddition {
  long long position = 0;
  long long length = 0;
  uint64_t add_id = 1;
};

// True when |entry| is a block group holding a well-formed, non-empty
// BlockMore; |addition| then says where its data lies.
bool FindBlockAddition(const mkvparser::BlockEntry& entry, mkvparser::IMkvReader& reader,
                       BlockAddition& addition);

}  // namespace trackjoin

#endif  // TRACKJOIN_UNEXPOSED_ELEMENTS_H_
