// First phase: parse both sources (EBML header, segment) and load each,
// the video source first at every stage.
#ifndef TRACKJOIN_OPEN_SOURCES_H_
#define TRACKJOIN_OPEN_SOURCES_H_

#include "join_state.h"
#include "status.h"

namespace trackjoin {

Status OpenSources(JoinState& run);

}  // namespace trackjoin

#endif  // TRACKJOIN_OPEN_SOURCES_H_
