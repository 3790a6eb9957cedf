// First phase: parse both sources (EBML header, segment, the headers before
// the clusters) and load each whole source's clusters, the video source first
// at every stage. A growing source's clusters are loaded as the copy goes.
#ifndef TRACKJOIN_OPEN_SOURCES_H_
#define TRACKJOIN_OPEN_SOURCES_H_

#include "join_state.h"
#include "status.h"

namespace trackjoin {

Status OpenSources(JoinState& run);

}  // namespace trackjoin

#endif  // TRACKJOIN_OPEN_SOURCES_H_
