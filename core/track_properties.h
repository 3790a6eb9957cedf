// The elements of a chosen source track's entry beyond its codec and size:
// how to show the picture (Colour with its mastering metadata, display size,
// cropping, interlacing, stereo 3D, 360° projection, alpha), each track's
// languages, flags and default duration. Each is carried only when the
// source has it, so a source without them gives the same destination bytes
// as before.
#ifndef TRACKJOIN_TRACK_PROPERTIES_H_
#define TRACKJOIN_TRACK_PROPERTIES_H_

#include "mkvmuxer/mkvmuxer.h"
#include "mkvparser/mkvparser.h"
#include "status.h"

namespace trackjoin {

// |source| and |track| are both video or both audio. |failure| is what
// a property that cannot be carried fails with.
Status CarryTrackProperties(const mkvparser::Track& source, mkvmuxer::Track& track, const Status& failure);

}  // namespace trackjoin

#endif  // TRACKJOIN_TRACK_PROPERTIES_H_
